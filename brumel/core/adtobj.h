// adtobj: the plain types, the untyped root classes, the error object and the
// static system helpers. The bottom of libbrumel's object model: every other
// framework file includes it, and every failure that is not a false result
// leaves through brm::system_t::raise as a brm::error_t.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace brm {

// Distance from a value type's id to its handle's id: framework types (ids
// 1-1511) and application types (ids 3025-3280).
constexpr int32_t tid_handleshift = 1512;
constexpr int32_t tid_apphandleshift = 256;

// The type id of every type the framework holds generically; any 32-bit value
// may be held. The named ids come from the type table: tid_string (68) for
// string_t, tid_string_p (1580) for its handle string_p, and so on.
enum typeid_t : int32_t {
    tid_none = 0,
#define BRM_TYPE(area, id, stem, base, traits, form, built) \
    tid_##stem = (id), tid_##stem##_p = (id) + tid_handleshift,
#define BRM_APP(area, id, stem, base, traits, form, built) \
    tid_##stem = (id), tid_##stem##_p = (id) + tid_apphandleshift,
#include "brumel/core/adttyp.def"
};

// The plain types: bool1_t, int1_t ... ucard_t name the C++ types of the
// plain rows of the type table (typeid_t names the enum above).
#define BRM_PLAIN(id, stem, ctype, width) using stem##_t = ctype;
#include "brumel/core/adttyp.def"

// An address kept only as an identity token: what the 4-byte byte form of an
// address (the address halves of hdloff_t and ptroff_t) reads back as, its
// low 32 bits. It compares and prints but never turns back into a pointer,
// since nothing need lie at that address in the reading process. Any live
// address may be made into one.
class addrtok_t {
public:
    constexpr addrtok_t() = default;
    addrtok_t(const void* p) : m_bits(ucard_t(reinterpret_cast<uintptr_t>(p))) {}
    // The token of a 4-byte byte form.
    static constexpr addrtok_t fromlow(xword_t low) { return addrtok_t(ucard_t(low)); }

    constexpr ucard_t getbits() const { return m_bits; }
    // The low 32 bits, the whole of the byte form.
    constexpr xword_t getlow() const { return xword_t(m_bits); }
    constexpr bool isnull() const { return m_bits == 0; }
    // The token offset bytes further on.
    constexpr addrtok_t plus(xword_t offset) const { return addrtok_t(m_bits + offset); }

    friend constexpr bool operator==(addrtok_t a, addrtok_t b) { return a.m_bits == b.m_bits; }
    friend constexpr bool operator!=(addrtok_t a, addrtok_t b) { return a.m_bits != b.m_bits; }

private:
    explicit constexpr addrtok_t(ucard_t bits) : m_bits(bits) {}

    ucard_t m_bits = 0;
};

// "0x" and the token's hexadecimal digits.
std::ostream& operator<<(std::ostream& out, addrtok_t token);

// Byte order of packed values: 0 native, 1 big-endian, 2 little-endian.
enum byteorder_t : int32_t { bo_native = 0, bo_big = 1, bo_little = 2 };

// Error codes, the same throughout the five deliverables. No text belongs to
// a code.
namespace err {
constexpr xword_t already = 0x80000001;      // already in that state
constexpr xword_t nodata = 0x80000002;       // no data
constexpr xword_t illegal = 0x80000003;      // must be empty, or illegal value or state
constexpr xword_t unregistered = 0x80000004; // type id not registered or outside the registry
constexpr xword_t failed = 0x80000005;       // operation failed or item not found
constexpr xword_t bounds = 0x80000007;       // index, count, size or range out of bounds
constexpr xword_t format = 0x80000008;       // bad format, tag or item type
constexpr xword_t notserial = 0x80000009;    // type not serializable
constexpr xword_t shape = 0x8000000B;        // bad array shape
constexpr xword_t reccount = 0x8000000C;     // bad record count
constexpr xword_t mismatch = 0x8000000D;     // type mismatch
constexpr xword_t traits = 0x8000000E;       // incompatible traits
constexpr xword_t abstract = 0x8000000F;     // abstract operation
constexpr xword_t schedule = 0x80000010;     // schedule out of range
constexpr xword_t missing = 0x80000011;      // missing section, entry or item
constexpr xword_t nodekind = 0x80000013;     // wrong node or position kind
constexpr xword_t notopen = 0x80000015;      // not opened, connected or started
constexpr xword_t tokenstate = 0x80000016;   // token or opaque handle in the wrong nil state
constexpr xword_t inuse = 0x80000017;        // cached page or node still in use
constexpr xword_t filemode = 0x80000018;     // wrong file mode
constexpr xword_t writefail = 0x80000019;    // write failed
constexpr xword_t altslot = 0x8000001A;      // alternate slot not allowed
constexpr xword_t search = 0x8000001B;       // search failed
constexpr xword_t state = 0x8000001C;        // wrong state of a thread, process or file
constexpr xword_t access = 0x8000001D;       // access or lock not obtained
constexpr xword_t noroom = 0x8000001E;       // no room
constexpr xword_t blockalloc = 0x8000001F;   // memory block allocation failed
constexpr xword_t nopop = 0x80000020;        // data-buffer stack cannot be popped
constexpr xword_t arraybounds = 0x80000050;  // array bounds
constexpr xword_t nilhandle = 0x80000053;    // nil handle
constexpr xword_t handlecheck = 0x80000054;  // handle check failed
constexpr xword_t nofield = 0x80000055;      // field or key missing
constexpr xword_t norow = 0x80000056;        // record or row missing
constexpr xword_t duplicate = 0x80000059;    // duplicate not permitted
constexpr xword_t endloop = 0x81000000;      // thread control: end the running loop normally
constexpr xword_t rerun = 0x81000001;        // thread control: run the loop again
} // namespace err

// Untyped roots and mix-ins: no data, static type id 0.
class object_t {
public:
    static constexpr typeid_t getdt() { return tid_none; }
};
class baseimpl_t {
public:
    static constexpr typeid_t getdt() { return tid_none; }
};
class dbgbase_t {
public:
    static constexpr typeid_t getdt() { return tid_none; }
};
class storage_t {
public:
    static constexpr typeid_t getdt() { return tid_none; }
};
class rtti_t {
public:
    static constexpr typeid_t getdt() { return tid_none; }
    rtti_t() = default;
    rtti_t(const rtti_t&) {}
    rtti_t& operator=(const rtti_t&) { return *this; }
};

// The exception of the whole system. The file name is the raising file's
// stem (at most 31 characters are kept); the message id is 0 at every raise
// site of the system.
class error_t;

// Static helpers: raising, byte order, big-endian packing, width masks and
// small arithmetic. No data.
class system_t {
public:
    static constexpr typeid_t getdt() { return tid_none; }
    [[noreturn]] static void raise(const char* file, xword_t line, xword_t code, xword_t msgid);

    static byteorder_t getbyteorder() { return bo_little; }
    static xword_t getwdmask(xword_t width);
    // Milliseconds since the system started; always true.
    static bool getuptime(ucard_t& uptime);

    static bool powotxw(xword_t v) { return (v & (v - 1)) == 0; }
    static bool powotxi(xint_t v);
    static bool powotcard(ucard_t v) { return (v & (v - 1)) == 0; }
    static xword_t largerxw(xword_t a, xword_t b) { return a > b ? a : b; }
    static xint_t largerxi(xint_t a, xint_t b) { return a > b ? a : b; }
    static ucard_t largercard(ucard_t a, ucard_t b) { return a > b ? a : b; }
    static xword_t smallerxw(xword_t a, xword_t b) { return a < b ? a : b; }
    static xint_t smallerxi(xint_t a, xint_t b) { return a < b ? a : b; }
    static ucard_t smallercard(ucard_t a, ucard_t b) { return a < b ? a : b; }
    static xword_t abscountxw(xword_t a, xword_t b) { return largerxw(a, b) - smallerxw(a, b) + 1; }
    static xword_t abscountxi(xint_t a, xint_t b);
    static ucard_t abscountcard(ucard_t a, ucard_t b) { return largercard(a, b) - smallercard(a, b) + 1; }
    static bool hugecard(ucard_t v) { return (v >> 32) != 0 || (v & 0xFFFFFFFFu) == 0xFFFFFFFFu; }

    static xword_t b2xw(const word1_t* bytes, xword_t n);
    static word1_t* xw2b(xword_t v, word1_t* bytes, xword_t n);
    static ucard_t b2uc(const word1_t* bytes, xword_t n);
    static word1_t* uc2b(ucard_t v, word1_t* bytes, xword_t n);

    static bool isbyteo(int32_t v) { return v >= 0 && v <= 2; }
    static bool issod(int32_t v) { return isbyteo(v); }
    static bool issqo(int32_t v) { return isbyteo(v); }
    static bool isutf(int32_t v) { return isbyteo(v); }
    static bool iscmp(int32_t v) { return v >= 0 && v <= 3; }
    static bool isupa(int32_t v) { return v >= 0 && v <= 20; }
    static bool isepa(int32_t v) { return v >= 0 && v <= 11; }
    static bool isspa(int32_t v) { return v >= 0 && v <= 6; }
    static void skip() {}
};

class error_t : public object_t, public system_t {
public:
    explicit error_t(xword_t code = 0);
    error_t(const char* filename, xword_t filectx, xword_t code, xword_t msgid);
    error_t(const error_t&) = default;
    error_t& operator=(const error_t&) = default;
    virtual ~error_t() = default;

    xword_t geterrcode() const { return m_code; }
    void seterrcode(xword_t code) { m_code = code; }
    xword_t getmsgid() const { return m_msgid; }
    void setmsgid(xword_t id) { m_msgid = id; }
    xword_t getfilectx() const { return m_filectx; }
    void setfilectx(xword_t ctx) { m_filectx = ctx; }
    const char* getfilename() const { return m_filename; }
    void setfilename(const char* name);

    // Throws a new error with code 0x81000001: run the thread's loop again.
    [[noreturn]] static void raise();
    [[noreturn]] static void raise(const error_t& e);
    [[noreturn]] static void raise(const char* filename, xword_t filectx, xword_t code, xword_t msgid);

private:
    xword_t m_msgid = 0;
    xword_t m_code = 0;
    xword_t m_filectx = 0;
    char m_filename[32] = {};
};

} // namespace brm

// Marks a declaration internal to libbrumel: it is not exported from the
// shared library. Whole internal namespaces use the pragma GCC visibility.
#define BRM_LOCAL [[gnu::visibility("hidden")]]

// Marks a type internal to libbrumel that a public class holds as a field:
// the type stays visible with its holder, but no run-time type information
// built from it (clang's sanitizers make some for function types) is
// exported. g++ makes none and has no such attribute.
#if defined(__clang__)
#define BRM_LOCALTYPE [[clang::type_visibility("hidden")]]
#else
#define BRM_LOCALTYPE
#endif

// Raises code from the current source file; the error carries the file's stem.
#define BRM_RAISE(code) ::brm::system_t::raise(__FILE__, __LINE__, (code), 0)
