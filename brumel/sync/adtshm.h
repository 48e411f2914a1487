// adtshm: memory shared by processes. shmem_t attaches a process to a named
// block that every process using the same name reaches: a 24-byte header
// kept by the framework (creator, attachments, size and a recursive access
// lock that excludes every other thread of every process; its table is in
// brumel/platform/osshm.h) and the data after it. filemem_t is a file with a
// memory mapping of its contents, from which views are mapped. The shared
// lock family (adtlck) keeps its words in shmem_t blocks.
//
// The access lock is held by a thread identity: the thread's serial number
// in its process and the process id. Only a thread that runs a thread
// object (adtthd) has one. A holder whose process has died no longer holds
// it.
#pragma once

#include "brumel/io/adtent.h"
#include "brumel/core/adtopa.h"

namespace brm {

// An attachment to one named block; not attached while its data pointer is
// null. Not shared between threads without outside locking; the block's
// data is protected only by the access lock, which users take around every
// read-modify-write.
class shmem_t : public ordered_t<shmem_t> {
public:
    BRM_SELFDESC(tid_shmem, virtual)

    static const shmem_t& sample();

    shmem_t() = default;
    // Attaches to an existing block only.
    explicit shmem_t(const string_t& name);
    // Opens or creates.
    shmem_t(const string_t& name, xword_t& size);
    shmem_t(const string_t& name, xword_t& size, word1_t*& data);
    // The source's name, attached anew asking for the source's size.
    shmem_t(const shmem_t& other);
    // allocdata (other, its data, its size); 0x80000007 when other is not
    // attached.
    shmem_t& operator=(const shmem_t& other);
    virtual ~shmem_t() { deallocate(); }

    // By name.
    bias_t comparewith(const shmem_t& other) const { return m_name.comparewith(other.m_name); }

    // Opens or creates the block of the current (or given) name and attaches
    // to it, detaching from any block held before; null, nothing changed,
    // on failure (a size of 0 only attaches). An existing block keeps its
    // creator's size.
    word1_t* allocate(xword_t& size);
    word1_t* allocate(const string_t& name, xword_t& size);
    // As allocate; when this call created the block, the system-wide mutex
    // stays held and goes to lock, so that the creator fills the data before
    // anyone else attaches; endalloc (lock) then releases it. lock is -1
    // when the block existed.
    word1_t* startalloc(xword_t& size, int32_t& lock);
    static void endalloc(int32_t lock);
    // Attaches to the block named like other with length (cut to the room
    // at p in other) bytes and copies them from p to this data's start.
    word1_t* allocdata(const shmem_t& other, const word1_t* p, xword_t length);
    void deallocate();
    // 0x80000003 while attached.
    void setname(const string_t& name);

    bool hasdata() const { return m_data != nullptr; }
    bool isowner() const;
    xword_t getsize() const;
    const string_t& getname() const { return m_name; }

    bool hashandle(const void* p) const;
    bool hasroom(const void* p, xword_t length) const;
    // data + size - p / p - data; 0x80000007 unless hashandle.
    xword_t getroom(const void* p) const;
    xword_t getoffset(const void* p) const;
    // data + offset; 0x80000007 unless offset < size.
    word1_t* getptr(xword_t offset);
    const word1_t* gethdl(xword_t offset) const;

    void chkhasdata() const;  // 0x80000002
    void chkisowner() const;  // 0x80000003 when not attached
    void chknotowner() const; // 0x80000003 when not attached
    void chkhashandle(const void* p) const; // 0x80000054

    // Takes the access lock within ms milliseconds (0: 10000) and answers the
    // data; on failure (a thread without a thread object fails at once) null
    // when nothrow, else 0x8000001D.
    word1_t* accessp(bool nothrow, xword_t ms);
    const word1_t* accessh(bool nothrow, xword_t ms) const;
    // Releases one level held by the calling thread.
    bool unaccess() const;

    void filldata(word1_t byte);
    void filldata(word1_t* p, xword_t length, word1_t byte);
    void copydata(word1_t* dst, const word1_t* src, xword_t length);
    void copydata(word1_t* dst, const shmem_t& other, const word1_t* src, xword_t length);
    bias_t comparedata(const word1_t* a, const word1_t* b, xword_t length) const;
    bias_t comparedata(const word1_t* a, const shmem_t& other, const word1_t* b, xword_t length) const;
    void reverse();
    void reverse(word1_t* p);
    void reverse(word1_t* p, xword_t length);
    bool flip(xword_t n);
    bool flip(word1_t* p, xword_t n);
    bool flip(word1_t* p, xword_t n, xword_t count);

private:
    word1_t* attach(const string_t& name, xword_t size, int32_t* lock);
    // The bytes at p that can be compared or copied: the smallest of length
    // and the rooms at p here and at q in its block.
    xword_t span(const void* p, const shmem_t& other, const void* q, xword_t length) const;

    word1_t* m_data = nullptr;
    token_t m_token;
    string_t m_name;
};

// A file with a memory mapping of its contents. The path names the file.
// Access bits: 2 read, 4 write, 0x10 copy-on-write; share bits (1 deny read,
// 2 deny write) are kept but not enforced by this system. The mapping's
// name is kept too: mappings are reached through their files here. Views
// stay valid until unmapped, also after the mapping is closed.
class filemem_t : public file_t, public ordered_t<filemem_t> {
public:
    BRM_SELFDESC(tid_filemem, override)

    static const filemem_t& sample();

    filemem_t() = default;
    explicit filemem_t(const file_t& f) : file_t(f) {}
    filemem_t(const filemem_t& other) = default;
    filemem_t& operator=(const filemem_t& other) = default;
    virtual ~filemem_t() { closemap(); }

    bias_t comparewith(const filemem_t& other) const { return file_t::comparewith(other); }

    bool isopened() const { return m_token.isnotnil(); }
    void chkisopened() const; // 0x80000015
    void chknotopened() const; // 0x8000001C
    ucard_t getsize() const { return m_size; }
    xword_t getaccessmode() const { return m_access; }
    xword_t getsharemode() const { return m_share; }
    const string_t& getid() const { return m_id; }
    const file_t& getfile() const { return *this; }
    void setfile(const file_t& f);

    // False when open; size all ones takes the file's size.
    bool openmap(xword_t access, xword_t share, ucard_t size, const string_t& name);
    bool createopenmap(xword_t access, xword_t share, ucard_t size, const string_t& name);
    word1_t* mapview(xword_t flags, ucard_t offset, ucard_t length);
    word1_t* mapview(xword_t flags, ucard_t offset, ucard_t length, void* base);
    bool unmapview(word1_t*& view);
    bool flushview(const word1_t* view, ucard_t length);
    bool closemap();

private:
    bool open(xword_t access, xword_t share, ucard_t size, const string_t& name, bool create);

    token_t m_token;
    xword_t m_access = 0;
    xword_t m_share = 0;
    ucard_t m_size = 0;
    string_t m_id;
};

} // namespace brm
