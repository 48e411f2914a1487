// brumel_child: the child program the process, pipe, shared-memory and
// remote-call tests start. Its first argument names what it does:
//
// | words              | what it does                                            |
// |--------------------|---------------------------------------------------------|
// | echo               | copies its standard input to its output until the end   |
// | exit N             | ends with exit code N                                   |
// | env                | writes each variable as "name=value" and a line feed    |
// | args               | writes each further argument followed by a line feed    |
// | pwd                | writes its working folder and a line feed               |
// | sleep              | waits until it is killed                                 |
// | shm NAME           | writes "start", attaches to the shared block NAME, writes |
// |                    | "size= owner= creator= attachments= data=" (data in hex) |
// |                    | waits for a byte on its input, detaches, writes "detached" |
// | shmtry NAME MS     | attaches, tries the access lock for MS ms: "took" or    |
// |                    | "busy"                                                   |
// | shmhold NAME       | attaches, takes the access lock, writes "held", waits   |
// |                    | until it is killed                                       |
// | shmlock NAME       | takes the shared mutex NAME (waiting up to 5 s): writes |
// |                    | "locked" or "refused", and " cancelled" when it is so   |
// | shmcond NAME       | makes the shared condition NAME (not owned, false when  |
// |                    | missing), writes "state=" its state, waits up to 5 s    |
// |                    | for it to be true: "true" or "refused" (" cancelled")   |
// | shmsema NAME       | attaches to the shared semaphore NAME, writes "waiting",|
// |                    | enters (waiting up to 5 s): "entered", then leaves, or  |
// |                    | "refused"                                               |
// | shmbarr NAME       | attaches to the shared barrier NAME (two parties),      |
// |                    | writes "waiting", arrives (waiting up to 5 s): "passed" |
// |                    | or "refused"                                            |
// | rpcserve [PHRASE]  | runs the test remote-call service (support/rpcpeer.h)   |
// |                    | with the phrase, writes "port N", serves until a byte   |
// |                    | or the end arrives on its input, then "stopped"         |
//
// Anything else ends it with exit code 100.
#include "brumel/sync/adtlck.shm.h"
#include "brumel/sync/adtshm.h"
#include "brumel/sync/adtthd.h"
#include "brumel/platform/osshm.h"
#include "support/plaintext.h"
#include "support/rpcpeer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern char** environ;

namespace {

using brm::text;

constexpr int unknowncmd = 100;

void writeall(const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(STDOUT_FILENO, p, n);
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void writeline(const std::string& s)
{
    const std::string line = s + "\n";
    writeall(line.data(), line.size());
}

int echo()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            return 0;
        writeall(buffer, static_cast<size_t>(n));
    }
}

int shm(const char* name)
{
    writeline("start");
    brm::shmem_t s(text(name));
    if (!s.hasdata())
        return 1;
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (brm::xword_t i = 0; i < s.getsize(); ++i) {
        hex += digits[*s.gethdl(i) >> 4];
        hex += digits[*s.gethdl(i) & 15];
    }
    const brm::word1_t* data = s.gethdl(0);
    writeline("size=" + std::to_string(s.getsize()) + " owner=" + std::to_string(s.isowner()) +
              " creator=" + std::to_string(brm::os_getshmword(data, brm::sw_creator)) +
              " attachments=" + std::to_string(brm::os_getshmword(data, brm::sw_attachments)) + " data=" + hex);
    char byte;
    if (::read(STDIN_FILENO, &byte, 1) != 1)
        return 2;
    s.deallocate();
    writeline("detached");
    return 0;
}

// Runs f on this thread with a fake thread object, which the access lock
// needs; answers what f answers.
class asthread_t : public brm::thread_t {
public:
    explicit asthread_t(int (*f)(const char*, const char*), const char* a, const char* b) : m_f(f), m_a(a), m_b(b) {}
    void threadproc() override { m_code = m_f(m_a, m_b); }
    int run()
    {
        execute();
        return m_code;
    }

private:
    int (*m_f)(const char*, const char*);
    const char* m_a;
    const char* m_b;
    int m_code = 1;
};

int shmtry(const char* name, const char* ms)
{
    brm::shmem_t s(text(name));
    if (!s.hasdata())
        return 1;
    const bool took = s.accessp(true, static_cast<brm::xword_t>(std::atoi(ms))) != nullptr;
    writeline(took ? "took" : "busy");
    if (took)
        s.unaccess();
    return 0;
}

int shmhold(const char* name, const char*)
{
    brm::shmem_t s(text(name));
    if (!s.hasdata() || !s.accessp(true, 0))
        return 1;
    writeline("held");
    for (;;)
        ::pause();
}

int shmlock(const char* name, const char*)
{
    brm::shmutex_t m(text(name));
    const bool locked = m.awaitlock(brm::period_t(5000, brm::iv_millisecond));
    writeline(std::string(locked ? "locked" : "refused") + (m.iscancelled() ? " cancelled" : ""));
    if (locked)
        m.unlock();
    return 0;
}

// How long a waiting command waits.
brm::period_t childwait() { return brm::period_t(5000, brm::iv_millisecond); }

int shmcond(const char* name, const char*)
{
    brm::shmcond_t c(text(name), false, false);
    writeline("state=" + std::to_string(c.getnumb()));
    const bool met = c.awaittrue(childwait());
    writeline(std::string(met ? "true" : "refused") + (c.iscancelled() ? " cancelled" : ""));
    return 0;
}

int shmsema(const char* name, const char*)
{
    brm::shmsema_t s(text(name));
    writeline("waiting");
    const bool entered = s.enter(childwait());
    writeline(entered ? "entered" : "refused");
    if (entered)
        s.leave(1);
    return 0;
}

int shmbarr(const char* name, const char*)
{
    brm::shmbarr_t b(text(name));
    writeline("waiting");
    writeline(b.awaitopen(childwait()) ? "passed" : "refused");
    return 0;
}

int rpcserve(const char* phrase, const char*)
{
    brm::registerrpcpeer();
    brm::rpcpeersvc_t svc(text(phrase));
    if (!svc.control(brm::ctl_start, false))
        return 1;
    std::string port;
    const brm::string_t p = svc.port();
    for (brm::xword_t i = 0; i < p.getlength(); ++i)
        port += static_cast<char>(p[i]);
    writeline("port " + port);
    char byte;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    const bool stopped = svc.control(brm::ctl_stop, false) && svc.join();
    writeline(stopped ? "stopped" : "not stopped");
    return got >= 0 && stopped ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "echo")
        return echo();
    if (cmd == "exit" && argc > 2)
        return std::atoi(argv[2]);
    if (cmd == "env") {
        for (char** e = environ; *e; ++e)
            writeline(*e);
        return 0;
    }
    if (cmd == "args") {
        for (int i = 2; i < argc; ++i)
            writeline(argv[i]);
        return 0;
    }
    if (cmd == "pwd") {
        char buffer[4096];
        writeline(::getcwd(buffer, sizeof buffer) ? buffer : "");
        return 0;
    }
    if (cmd == "shm" && argc > 2)
        return shm(argv[2]);
    if (cmd == "shmtry" && argc > 3)
        return asthread_t(shmtry, argv[2], argv[3]).run();
    if (cmd == "shmhold" && argc > 2)
        return asthread_t(shmhold, argv[2], nullptr).run();
    if (cmd == "shmlock" && argc > 2)
        return asthread_t(shmlock, argv[2], nullptr).run();
    if (cmd == "shmcond" && argc > 2)
        return asthread_t(shmcond, argv[2], nullptr).run();
    if (cmd == "shmsema" && argc > 2)
        return asthread_t(shmsema, argv[2], nullptr).run();
    if (cmd == "shmbarr" && argc > 2)
        return asthread_t(shmbarr, argv[2], nullptr).run();
    if (cmd == "rpcserve")
        return asthread_t(rpcserve, argc > 2 ? argv[2] : "", nullptr).run();
    if (cmd == "sleep") {
        for (;;)
            ::pause();
    }
    return unknowncmd;
}
