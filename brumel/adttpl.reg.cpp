// adttpl.reg: library start-up and shut-down, and the registration of the
// library's element descriptors. When libbrumel loads (the library entry in
// brumel/platform/osrun), libstartup checks the page size, hooks the console
// control signals and builds every switched-on framework row's value
// descriptor and then its handle descriptor, in the table's order, which is
// the designed order of registration; at exit they are destroyed, each
// revoking its id, in the reverse order. A row can be switched on only when
// its class's header is in brumel/brumel.h and the row of its base is on.
// Building a descriptor needs its class, so this file stands above every
// folder of the library, beside the umbrella header.
#include "brumel/brumel.h"
#include "brumel/platform/osrun.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace brm {

namespace {

// One descriptor singleton: lasting storage of its own, so that it is
// built at the same address whenever it is built, and its built flag.
template <class D>
struct single_s {
    alignas(D) static inline unsigned char store[sizeof(D)];
    static inline bool built = false;

    static curator_t* make()
    {
        curator_t* d = new (store) D;
        built = true;
        return d;
    }
    static void destroy()
    {
        std::launder(reinterpret_cast<D*>(store))->~D();
        built = false;
    }
};

// A built descriptor as the exit list keeps it.
struct made_s {
    typeid_t tid;
    void (*destroy)();
};

// The library's exit list of descriptors, in the order they were built.
class registrar_s {
public:
    // Builds what is not built yet; an error raised by a descriptor destroys
    // those built by this call and passes on.
    void build()
    {
        const size_t before = m_count;
        try {
            buildall(std::make_index_sequence<(typecount + chunk - 1) / chunk>{});
        } catch (...) {
            teardown(before, nullptr, nullptr);
            throw;
        }
    }

    void teardown(size_t keep, void (*revoked)(typeid_t, void*), void* context)
    {
        while (m_count > keep) {
            const made_s m = m_made[--m_count];
            m.destroy();
            if (revoked)
                revoked(m.tid, context);
        }
    }

private:
    // The rows go in chunks: one fold over the whole table nests deeper
    // than a compiler's bracket limit allows.
    static constexpr size_t chunk = 64;

    template <size_t... C>
    void buildall(std::index_sequence<C...>)
    {
        (buildchunk<C * chunk>(std::make_index_sequence<std::min(chunk, typecount - C * chunk)>{}), ...);
    }

    template <size_t first, size_t... I>
    void buildchunk(std::index_sequence<I...>)
    {
        (buildrow<first + I>(), ...);
    }

    template <size_t I>
    void buildrow()
    {
        constexpr typerow_t row = typetable[I];
        static_assert(!row.built || row.base == tid_none || isbuilt(row.base),
                      "a row is switched on only after the row of its base");
        if constexpr (row.built && !row.isapp()) {
            buildone<typed_tt<row.id>>(row.id);
            buildone<typed_pp<row.id>>(row.hid);
        }
    }

    template <class D>
    void buildone(typeid_t tid)
    {
        using single = single_s<D>;
        if (single::built)
            return;
        single::make();
        m_made[m_count++] = {tid, &single::destroy};
    }

    made_s m_made[2 * typecount] = {};
    size_t m_count = 0;
};

// Plain storage with no destructor: the exit list below empties it.
constinit registrar_s registrar;
bool exitlisted = false;

void libexit() { registrar.teardown(0, nullptr, nullptr); }

} // namespace

namespace detail {

bool libstartup()
{
    if (loadprobe().pagesize() != loadpagesize)
        return false;
    registrar.build();
    // The registry was made by the first registration, before this entry,
    // so it outlives every descriptor. Listed before the hook makes the
    // signal queue, whose events need their descriptor until it goes.
    if (!exitlisted) {
        exitlisted = true;
        std::atexit(libexit);
    }
    if (!os_hookconsolectrl()) {
        libexit();
        return false;
    }
    return true;
}

bool libshutdown() { return os_unhookconsolectrl(); }

void libwithdraw(void (*revoked)(typeid_t, void*), void* context) { registrar.teardown(0, revoked, context); }

} // namespace detail

} // namespace brm
