// Fuzz target: the configuration's text reader. The input is the text of a
// configuration file, fed line by line as a stream hands it over; what was
// read is split into items and written back. Reading may stop on a
// duplicate name, but text read from bytes always fits in bytes, so the
// writer must take all of it, and what it wrote must read back to a
// configuration that writes the same text.
#include "brumel/io/adtcfg.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class reader_t : public brm::config_t {
public:
    void load(const brm::word1_t* bytes, brm::xword_t n)
    {
        loadctx_t ctx;
        brm::xword_t from = 0;
        while (from < n) {
            brm::xword_t end = from;
            while (end < n && bytes[end] != '\n')
                ++end;
            end = end < n ? end + 1 : n;
            if (!loadline(ctx, brm::string_t(brm::buffer_t(bytes + from, end - from), 1)))
                return;
            from = end;
        }
    }

    void items() const
    {
        const brm::string_t eq(brm::strhdl_t("=", 1, 1)), amp(brm::strhdl_t("&", 1, 1));
        brm::dlist_t sections;
        listsections(sections);
        for (brm::pos_t s = sections.gethead(); s.isnotnil(); s = sections.peepnext(s, true)) {
            const brm::string_t& section = *static_cast<const brm::string_t*>(sections.getelt(s, 0).getdata());
            brm::dlist_t entries;
            listentries(section, entries);
            for (brm::pos_t e = entries.gethead(); e.isnotnil(); e = entries.peepnext(e, true)) {
                const brm::string_t& entry = *static_cast<const brm::string_t*>(entries.getelt(e, 0).getdata());
                brm::map_t map;
                brm::dlist_t list;
                brm::string_t back;
                if (getentmap(section, entry, eq, amp, true, map))
                    getmaptext(eq, amp, true, map, back);
                if (getentlist(section, entry, amp, true, list))
                    getlisttext(amp, true, list, back);
            }
        }
    }

    bool save(std::string& out) const
    {
        out.clear();
        return writeto([&](const brm::string_t& piece) {
            for (brm::xword_t i = 0; i < piece.getlength(); ++i)
                out += char(piece[i]);
            return true;
        });
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reader_t c;
    try {
        c.load(data, brm::xword_t(size));
        c.items();
    } catch (const brm::error_t&) {
        return 0;
    }
    std::string saved, again;
    if (!c.save(saved))
        std::abort();
    // What was written reads back to the same configuration.
    reader_t back;
    back.load(reinterpret_cast<const brm::word1_t*>(saved.data()), brm::xword_t(saved.size()));
    if (!back.save(again) || again != saved)
        std::abort();
    return 0;
}
