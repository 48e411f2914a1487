// Fuzz target: the MIME readers. The first byte picks one: quoted-printable
// or base64 decoding of the rest (and the rest encoded and decoded again,
// which must give it back), or the rest as a multipart body parsed into a
// part tree under small bounds, every part's file then read back. A reader
// may refuse its input, but must not read or write out of bounds, and no
// part's file may hold more than the body did.
#include "brumel/web/netmim.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

brm::string_t bytes1(const uint8_t* p, size_t n)
{
    return n == 0 ? brm::string_t() : brm::string_t(brm::strhdl_t(p, 1, brm::xword_t(n)));
}

void decoding(const brm::string_t& text, brm::mimencod_t e)
{
    brm::mimetext_t(text, e, false).getdecoded();
    brm::mimetext_t plain(text, e, true);
    const brm::mimetext_t back(plain.getencoded(), e, false);
    if (back.getdecoded().string_t::comparewith(text).ne())
        std::abort();
}

void parsing(const uint8_t* p, size_t n)
{
    brm::streak_t input(512);
    if (!input.setioflags(brm::filer_t::io_trash, true) || !input.createtempfile())
        return;
    brm::ucard_t count = n;
    if (n != 0 && !input.writeblk(brm::buffer_t(p, brm::xword_t(n)), count))
        return;
    input.rewind();
    brm::mime_t tree;
    brm::mimebounds_t bounds;
    bounds.parts = 16;
    bounds.depth = 4;
    bounds.hdrlines = 16;
    tree.setbounds(bounds);
    tree.parse(brm::string_t(brm::strhdl_t("multipart/mixed; boundary=b", 1, 0)), input);
    if (tree.isempty())
        return;
    brm::queue_t walk = tree.bfstart(tree.getroot());
    for (brm::pos_t at = tree.bfnext(walk, brm::tree_t::nolimit); at.isnotnil();
         at = tree.bfnext(walk, brm::tree_t::nolimit)) {
        brm::mimepart_t part(tree.getpart(at, 0));
        if (!part.isopened())
            continue;
        brm::ucard_t size = 0;
        if (part.getcapacity(size) && size > n)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    try {
        switch (data[0] % 3) {
        case 0:
            decoding(bytes1(rest, n), brm::me_qprint);
            break;
        case 1:
            decoding(bytes1(rest, n), brm::me_base64);
            break;
        default:
            parsing(rest, n);
            break;
        }
    } catch (const brm::error_t&) {
    }
    return 0;
}
