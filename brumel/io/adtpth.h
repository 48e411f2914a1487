// adtpth: path_t, the framework's path value. The string itself is the
// track, the text of the path without its prefix (the hive: a drive such as
// "C:" or any scheme-like prefix); the path carries its own three words, the
// separator, the current folder (dot) and the parent folder (cut), so one
// class serves file-system paths, archive paths and element paths. A path
// never touches a disk: it parses, joins, splits, reduces, relativises and
// compares texts. Any text is a valid track.
//
// Serialized form, inside a packetbuf_t: five strings in the string form
// (adtstr), one after another with nothing around them.
//
//   order  field  meaning
//   1      track  the path text without the hive
//   2      dot    the word for the current folder
//   3      cut    the word for the parent folder
//   4      sep    the separator between components
//   5      hive   the prefix in front of the track
#pragma once

#include "brumel/containers/adtstk.h"
#include "brumel/containers/adtstr.h"

#include <string>
#include <vector>

namespace brm {

class path_t : public string_t, public ordered_t<path_t> {
public:
    BRM_SELFDESC(tid_path, override)

    static const path_t& sample();
    // The track and the four words get private blocks.
    void detach();

    // Track ".", standard words, no hive.
    path_t();
    path_t(const path_t& p) = default;
    // A copy; root: the track becomes p's dot when p is relative, else p's
    // separator.
    path_t(const path_t& p, bool root);
    // A copy with name appended.
    path_t(const path_t& p, const string_t& name);
    // A copy converted to the given words.
    path_t(const path_t& p, const string_t& sep, const string_t& dot, const string_t& cut);
    // The parse of text (setfromtext).
    path_t(const string_t& text, bool std);
    // The given words, then sethivetrack(text, hivelen).
    path_t(const string_t& text, xword_t hivelen, const string_t& sep, const string_t& dot, const string_t& cut);
    // Every field as given, nothing converted.
    path_t(const string_t& hive, const string_t& track, const string_t& sep, const string_t& dot,
           const string_t& cut);
    path_t& operator=(const path_t& p) = default;

    // The standard words "/", "." and "..", and the system's.
    static const string_t& getstdsep();
    static const string_t& getstddot();
    static const string_t& getstdcut();
    static string_t getsyssep();
    static string_t getsysdot();
    static string_t getsyscut();

    string_t gettrack() const { return *this; }
    string_t& gettrackref() { return *this; }
    string_t gethive() const { return m_hive; }
    string_t& gethiveref() { return m_hive; }
    const string_t& getsep() const { return m_sep; }
    const string_t& getdot() const { return m_dot; }
    const string_t& getcut() const { return m_cut; }
    void settrack(const string_t& s) { string_t::assign(s); }
    void sethive(const string_t& s) { m_hive = s; }
    // A new word replaces every occurrence of the old one in the track.
    void setsep(const string_t& s);
    void setdot(const string_t& s);
    void setcut(const string_t& s);
    void settraits(const string_t& sep, const string_t& dot, const string_t& cut);
    void settraits(const path_t& p) { settraits(p.m_sep, p.m_dot, p.m_cut); }
    path_t& standardize();
    path_t getstd() const;

    bool isdot() const { return string_t::comparewith(m_dot).eq(); }
    bool iscut() const { return string_t::comparewith(m_cut).eq(); }
    bool issep() const { return string_t::comparewith(m_sep).eq(); }
    // The track does not begin with the separator (an empty one is relative).
    bool isrelative() const;
    // The track is longer than the separator and ends with it.
    bool isterminal() const;
    bool isstd() const;
    // The three words equal p's; hives are not compared.
    bool hastraits(const path_t& p) const;

    // Text "X:..." gives the hive "X:" and the rest as track; any other text
    // is all track. std: the standard words, else the system's.
    path_t& setfromtext(const string_t& text, bool std);
    path_t& setsyspath(const string_t& text) { return setfromtext(text, false); }
    // The first hivelen characters are the hive, the rest the track.
    path_t& sethivetrack(const string_t& text, xword_t hivelen);
    path_t& sethivetrack(const string_t& hive, const string_t& track, const string_t& sep, const string_t& dot,
                         const string_t& cut);
    // The hive given, the track the separator.
    path_t& rootify(const string_t& hive);
    static path_t rootof(const string_t& hive);

    path_t& terminate();
    path_t& unterminate();
    path_t& relativize();
    path_t& unrelativize();
    path_t& append(const string_t& name);
    path_t& normalize(bool escape);
    // Rewrites this path into the way from it to base.
    path_t& makewrt(const path_t& base);
    // The last component replaced by name.
    path_t& settrail(const string_t& name);
    // p with name appended.
    path_t& settrail(const path_t& p, const string_t& name);

    path_t getterm() const;
    path_t getnonterm() const;
    path_t getwrt(const path_t& base) const;

    string_t getfulltext() const { return m_hive + *this; }
    string_t getfulltext(bool term) const;
    // The reduced track, always ending with the separator; canon: the hive in
    // front.
    string_t getnorm(bool escape) const;
    string_t getcanon(bool escape) const { return m_hive + getnorm(escape); }
    // text terminated with name added (no hive), and the same from the full
    // text.
    string_t concat(const string_t& text, const string_t& name) const;
    string_t concat(const string_t& name) const { return concat(getfulltext(), name); }

    // The path without its last component, which goes to trail.
    path_t getprefix(string_t& trail) const;
    path_t getprefix() const;
    string_t gettrail() const;
    // Every component as cut (dump) or reduced (reduce), strings with the
    // first component on top.
    stack_t dump(bool escape) const;
    stack_t reduce(bool escape) const;

    // The canonical texts compared code by code; the same object is equal.
    bias_t comparewith(const path_t& p) const;
    // This path converted to p's words, compared with p.
    bias_t match(const path_t& p) const;

    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    // Changes one word, converting the track.
    void retrait(string_t& word, const string_t& s);
    std::vector<string_t> components(bool escape) const;
    std::vector<string_t> reduced(bool escape) const;

    string_t m_dot;
    string_t m_cut;
    string_t m_sep;
    string_t m_hive;
};

} // namespace brm

namespace brm {

// Native names: the UTF-8 text the platform layer takes for a string (a
// 1-byte string is taken as UTF-8 already; a text that does not convert,
// or that holds a zero, gives an empty name: the system-text holder's
// rule), and the 2-byte string of a native text (bytes that
// are not UTF-8 are kept one code each).
std::string nativeof(const string_t& s);
string_t textofnative(const std::string& s);

} // namespace brm
