// adttpl: the registration of the library's element descriptors. When
// libbrumel loads, before any other static object of the library is built,
// every switched-on framework row of the type table gets its value
// descriptor and then its handle descriptor, in the table's order; at exit
// they are destroyed, each revoking its id, in the reverse order. A row can
// be switched on only when its class's header is in brumel/brumel.h and the
// row of its base is on.
#include "brumel/base/adttpl.h"

#include "brumel/brumel.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace brm {

string_t tplname(const char* name)
{
    const xword_t n = xword_t(std::strlen(name));
    void* area = nullptr;
    string_t s(2, n, area);
    char16_t* chars = static_cast<char16_t*>(area);
    for (xword_t i = 0; i < n; ++i)
        chars[i] = char16_t(static_cast<unsigned char>(name[i]));
    return s;
}

namespace {

// Owns the descriptors of the switched-on rows from load to exit.
class registrar_s {
public:
    registrar_s()
    {
        try {
            build(std::make_index_sequence<(typecount + chunk - 1) / chunk>{});
        } catch (...) {
            teardown();
            throw;
        }
    }
    ~registrar_s() { teardown(); }
    registrar_s(const registrar_s&) = delete;
    registrar_s& operator=(const registrar_s&) = delete;

private:
    // The rows go in chunks: one fold over the whole table nests deeper
    // than a compiler's bracket limit allows.
    static constexpr size_t chunk = 64;

    template <size_t... C>
    void build(std::index_sequence<C...>)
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
            m_made[m_count++] = new typed_tt<row.id>;
            m_made[m_count++] = new typed_pp<row.id>;
        }
    }

    void teardown()
    {
        while (m_count > 0)
            delete m_made[--m_count];
    }

    curator_t* m_made[2 * typecount] = {};
    size_t m_count = 0;
};

__attribute__((init_priority(101))) registrar_s registrar;

} // namespace

} // namespace brm
