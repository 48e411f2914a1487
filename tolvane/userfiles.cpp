// userfiles: the framing of the data files (see userfiles.h).
#include "tolvane/userfiles.h"
#include "tolvane/literal.h"

#include "brumel/containers/adtbuf.cph.h"
#include "brumel/io/adtstm.h"
#include "libdirdb/dbahlp.h"

#include <algorithm>

namespace tolvane {

using brm::xword_t;

namespace {

// A packet stream over the caller's file, at its position. The file stays
// the caller's: the stream lets go of it without closing it.
class packets_t {
public:
    explicit packets_t(brm::streak_t& file) : m_stream(file)
    {
        // A length field beyond the bytes at hand is refused before its
        // value is allocated.
        brm::ucard_t size = 0;
        if (m_stream.getcapacity(size))
            m_stream.setpacketcap(xword_t(std::min<brm::ucard_t>(size, m_stream.getpacketcap())));
    }
    ~packets_t()
    {
        m_stream.flush(false);
        m_stream.handsoff();
    }
    packets_t(const packets_t&) = delete;
    packets_t& operator=(const packets_t&) = delete;

    brm::stream_t& operator*() { return m_stream; }

private:
    brm::stream_t m_stream;
};

} // namespace

bool cleandatafile(brm::streak_t& file, string_t& message)
{
    if (file.clean())
        return true;
    message = lit(msg_clean);
    return false;
}

bool writedatafile(brm::streak_t& file, const string_t& passphrase, std::initializer_list<brm::rvalue_t> values,
                   string_t& message)
{
    packets_t packets(file);
    brm::cipher_t cipher(passphrase);
    for (const brm::rvalue_t& value : values) {
        if (!(*packets).writevalue(cipher, value)) {
            message = lit(msg_write);
            return false;
        }
    }
    if ((*packets).flush(false))
        return true;
    message = lit(msg_write);
    return false;
}

bool readdatafile(brm::streak_t& file, const string_t& passphrase, std::initializer_list<brm::lvalue_t> targets,
                  string_t& message)
{
    packets_t packets(file);
    brm::cipher_t cipher(passphrase);
    for (const brm::lvalue_t& target : targets) {
        if (!(*packets).readvalue(cipher, target)) {
            message = lit(msg_read);
            return false;
        }
    }
    return true;
}

bool isrecordtuple(const brm::tuple_t& record)
{
    static const brm::tuple_t shape = dirdb::inittuple();
    if (record.getcount() != shape.getcount())
        return false;
    for (xword_t i = 0; i < shape.getcount(); ++i) {
        if (record.gettypeof(i) != shape.gettypeof(i))
            return false;
    }
    return true;
}

} // namespace tolvane
