// Fuzz target: URL-encoded text and pair lists. The input, taken as encoded
// text, is decoded and parsed as a query and as a cookie text; taken as
// plain text, encoding then decoding must give it back; and a pair list,
// once written back and parsed, must write back the same text again.
#include "brumel/web/netcgi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

brm::string_t bytes(const uint8_t* data, size_t size)
{
    return size == 0 ? brm::string_t() : brm::string_t(brm::strhdl_t(data, 1, brm::xword_t(size)));
}

void stable(const brm::string_t& input, const char* nvsep, const char* pairsep)
{
    const brm::string_t nv(brm::strhdl_t(nvsep, 1, 0)), pair(brm::strhdl_t(pairsep, 1, 0));
    // The first writing may still change: a pair whose name decodes to
    // nothing is kept and written as an empty item, which the next parse
    // drops. From the second writing on the text must stand.
    const brm::cgienv_t first(brm::cgitext_t(input, true), nv, pair);
    const brm::cgienv_t second(first.getastext(), nv, pair);
    const brm::cgitext_t twice = second.getastext();
    const brm::cgienv_t third(twice, nv, pair);
    if (third.getastext() != twice)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const brm::string_t input = bytes(data, size);
    brm::cgitext_t encoded(input, true);
    encoded.decode();
    if (encoded.getlength() > input.getlength())
        std::abort();
    brm::cgitext_t plain(input, false);
    plain.encode();
    if (plain.getdecoded() != input)
        std::abort();
    stable(input, "=", "&");
    stable(input, "=", ";");
    return 0;
}
