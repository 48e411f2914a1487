// Tests of the database: ids and auth records in a workspace, the cipher
// over every packet, the stored header and version table of its own table,
// reopening after close, wrong pass phrases and refused stored forms.
#include "brumel/db/poddbs.db.h"

#include "support/common.h"
#include "support/diskfile.h"

#include <fstream>
#include <iterator>

namespace brm {

class DbaseTest : public DiskFileTest {
protected:
    workspace_p wsat(const std::string& name)
    {
        workspace_p w;
        w = workspace_t(fs, fileat(name), 0);
        return w;
    }
    static dbase_p dbin(const workspace_p& w, const std::string& phrase)
    {
        dbase_p d;
        d = dbase_t(w, text("db"), text(phrase));
        return d;
    }
    static tablecinfo_t stdci()
    {
        tablecinfo_t ci;
        ci.extrarank = 200;
        ci.extrabufs = 20;
        return ci;
    }
    static tableoinfo_t oi(ucard_t id, bool writable, xword_t bufct = 0)
    {
        tableoinfo_t o;
        o.dbaseid = id;
        o.writable = writable;
        o.bufct = bufct;
        return o;
    }
    // A committed file holding database 10 (made with ci) and nothing else.
    void makefile(const std::string& name, const std::string& phrase, const tablecinfo_t& ci = stdci())
    {
        workspace_p w = wsat(name);
        dbase_p d = dbin(w, phrase);
        ASSERT_EQ(d->createdbase(ci), 10u);
        ASSERT_TRUE(d->commitupdates());
        d->closetable();
        ASSERT_TRUE(w->close());
    }
    bytes_t filebytes(const std::string& name) const
    {
        std::ifstream in(dir.at(name), std::ios::binary);
        return bytes_t(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void putbytes(const std::string& name, ucard_t at, const bytes_t& b) const
    {
        std::fstream f(dir.at(name), std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(at));
        f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    // Bytes of a cell read raw from the heap: what the file stores.
    static bytes_t rawcell(workspace_t& w, ucard_t spot)
    {
        packetbuf_t pb;
        xword_t count = w.getsizeof(spot);
        EXPECT_TRUE(w.readpacket(spoff_t(spot, 0), pb, count));
        return bytesof(pb);
    }
    static ucard_t le64(const bytes_t& b, size_t at)
    {
        ucard_t v = 0;
        for (size_t i = 0; i < 8; ++i)
            v |= ucard_t(b[at + i]) << (8 * i);
        return v;
    }
    static bytes_t join(bytes_t a, const bytes_t& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    static bytes_t be64(ucard_t v)
    {
        bytes_t b;
        for (int i = 7; i >= 0; --i)
            b.push_back(word1_t(v >> (8 * i)));
        return b;
    }
};

// Two databases of one workspace get ids 10 and 11 and auth records in
// 32-byte cells of one page; the record is stored unchanged without a pass
// phrase and enciphered with one, and reads back through the database.
TEST_F(DbaseTest, IdsAndAuthRecords)
{
    for (const std::string phrase : {"", "pass words"}) {
        const std::string name = "ids" + std::to_string(phrase.size()) + ".db";
        workspace_p w = wsat(name);
        dbase_p a = dbin(w, phrase);
        dbase_p b = dbin(w, phrase);
        ASSERT_EQ(a->createdbase(stdci()), 10u);
        ASSERT_EQ(b->createdbase(stdci()), 11u);
        EXPECT_EQ(a->getdbaseid(), 10u);
        const ucard_t at10 = w->getlocation(10);
        const ucard_t at11 = w->getlocation(11);
        EXPECT_EQ(w->getsizeof(at10), 32u);
        EXPECT_EQ(w->getsizeof(at11), 32u);
        EXPECT_EQ(at10 / cellar_t::pagesz, at11 / cellar_t::pagesz);

        bytes_t plain = hex("0DEED1FACADE2BAD 0000000A");
        const bytes_t spot = be64(a->gettablespot());
        plain.insert(plain.end(), spot.begin(), spot.end());
        const bytes_t raw = rawcell(w.getobjref(), at10);
        ASSERT_EQ(raw.size(), 32u);
        EXPECT_EQ(bytes_t(raw.begin(), raw.begin() + 20) == plain, phrase.empty()) << phrase;

        packetbuf_t pb(bo_big);
        xword_t count = 32;
        ASSERT_TRUE(a->readpacket(spoff_t(at10, 0), pb, count));
        const bytes_t back = bytesof(pb);
        ASSERT_EQ(back.size(), 32u);
        EXPECT_EQ(bytes_t(back.begin(), back.begin() + 20), plain);
        ASSERT_TRUE(a->commitupdates());
        ASSERT_TRUE(b->commitupdates());
    }
}

// The header of a new database's table, byte for byte up to the union:
// rank 207, 28 buffers, the root at version 0 node 0, ascending with format
// 1, one version, registration version all bits set (the database's own
// table is not open while it is made), node type 433, key type oid 119 and
// data type 17; the version table's record of version 0 names one node.
TEST_F(DbaseTest, HeaderAndVersionTableBytes)
{
    workspace_p w = wsat("hdr.db");
    dbase_p d = dbin(w, "");
    ASSERT_EQ(d->createdbase(stdci()), 10u);
    EXPECT_EQ(d->getrank(), 207u);
    EXPECT_EQ(d->getbufct(), 28u);
    EXPECT_EQ(d->getverct(), 1u);
    EXPECT_EQ(d->getverno(), 0u);
    EXPECT_EQ(d->getverid(), 0u);
    EXPECT_EQ(d->getkeycount(), 0u);

    const bytes_t hdr = rawcell(w.getobjref(), d->gettablespot());
    ASSERT_GE(hdr.size(), 56u);
    const ucard_t vtspot = le64(hdr, 4);
    const bytes_t expect = join(join(hex("CF000000"), bytes_t(hdr.begin() + 4, hdr.begin() + 12)),
                                hex("1C000000 0000000000000000 04000001 01000000 00000000 FFFFFFFF 00000000"
                                    "B1010000 77000000 11000000"));
    EXPECT_EQ(bytes_t(hdr.begin(), hdr.begin() + 56), expect);
    EXPECT_NE(w->getsizeof(vtspot), 0u);

    const bytes_t vt = rawcell(w.getobjref(), vtspot);
    ASSERT_GE(vt.size(), 28u);
    EXPECT_EQ(bytes_t(vt.begin(), vt.begin() + 20), hex("00000000 00000000 00000000 00000000 01000000"));
    const ucard_t inodes = le64(vt, 20);
    const bytes_t it = rawcell(w.getobjref(), inodes);
    ASSERT_GE(it.size(), 8u);
    const ucard_t rootcell = le64(it, 0);
    EXPECT_NE(w->getsizeof(rootcell), 0u);
    // The empty root leaf: no entries, flags root, leaf, valid and dirty (as
    // written) in format 1.
    const bytes_t root = rawcell(w.getobjref(), rootcell);
    ASSERT_GE(root.size(), 16u);
    EXPECT_EQ(bytes_t(root.begin(), root.begin() + 16), hex("00000000 0F000001 00000000 00000000"));
}

// Created, committed, closed and reopened with the pass phrase: the same
// table; another pass phrase fails at the auth record; an id with high bits
// fails before the workspace is opened.
TEST_F(DbaseTest, ReopenAfterClose)
{
    makefile("r.db", "the phrase");
    {
        workspace_p w = wsat("r.db");
        dbase_p d = dbin(w, "the phrase");
        ASSERT_TRUE(d->open(oi(10, false)));
        EXPECT_EQ(d->getdbaseid(), 10u);
        EXPECT_EQ(d->getrank(), 207u);
        EXPECT_EQ(d->getbufct(), 28u);
        EXPECT_EQ(d->getkeytid(), tid_oid);
        EXPECT_EQ(d->getverct(), 1u);
        d->close();
        EXPECT_EQ(d->getdbaseid(), 0u);
        EXPECT_FALSE(d->isopened());
    }
    struct case_s {
        ucard_t id;
        const char* phrase;
        bool wsopen;
    };
    for (const case_s& k : {case_s{10, "other phrase", true}, case_s{10, "", true}, case_s{11, "the phrase", true},
                            case_s{(ucard_t(1) << 32) + 10, "the phrase", false}}) {
        workspace_p w = wsat("r.db");
        dbase_p d = dbin(w, k.phrase);
        EXPECT_FALSE(d->open(oi(k.id, false))) << k.id << k.phrase;
        EXPECT_FALSE(d->isopened());
        EXPECT_EQ(w->isopened(), k.wsopen) << k.id << k.phrase;
    }
}

// Fields out of their ranges in a stored header or version table fail the
// open; a format-0 header (48 fixed bytes) opens with key and data types 0.
TEST_F(DbaseTest, StoredFormsRefused)
{
    makefile("base.db", "");
    ucard_t hdrspot = 0;
    ucard_t vtspot = 0;
    xword_t hdrsize = 0;
    {
        workspace_p w = wsat("base.db");
        dbase_p d = dbin(w, "");
        ASSERT_TRUE(d->open(oi(10, false)));
        hdrspot = d->gettablespot();
        hdrsize = w->getsizeof(hdrspot);
        vtspot = le64(rawcell(w.getobjref(), hdrspot), 4);
    }
    const bytes_t pristine = filebytes("base.db");
    struct case_s {
        const char* what;
        bool header;
        size_t at;
        bytes_t bytes;
    };
    const case_s cases[] = {
        {"rank 6", true, 0, hex("06000000")},
        {"7 buffers", true, 12, hex("07000000")},
        {"buffers past the bound", true, 12, hex("01000100")},
        {"format byte 2", true, 27, hex("02")},
        {"no version", true, 28, hex("00000000")},
        {"version number not below the count", true, 32, hex("01000000")},
        {"unknown node type", true, 44, hex("B0010000")},
        {"root elsewhere", true, 16, hex("01000000")},
        {"inode count larger than its cell", false, 16, hex("05000000")},
        {"free head outside", false, 12, hex("02000000")},
    };
    for (const case_s& k : cases) {
        std::ofstream(dir.at("m.db"), std::ios::binary)
            .write(reinterpret_cast<const char*>(pristine.data()), std::streamsize(pristine.size()));
        putbytes("m.db", (k.header ? hdrspot : vtspot) + k.at, k.bytes);
        workspace_p w = wsat("m.db");
        dbase_p d = dbin(w, "");
        EXPECT_FALSE(d->open(oi(10, false))) << k.what;
        EXPECT_FALSE(d->isopened()) << k.what;
    }

    // Format 0: the key and data types dropped, the rest moved up.
    bytes_t f0(pristine.begin() + std::ptrdiff_t(hdrspot), pristine.begin() + std::ptrdiff_t(hdrspot + hdrsize));
    f0[27] = 0;
    f0.erase(f0.begin() + 48, f0.begin() + 56);
    std::ofstream(dir.at("z.db"), std::ios::binary)
        .write(reinterpret_cast<const char*>(pristine.data()), std::streamsize(pristine.size()));
    putbytes("z.db", hdrspot, f0);
    workspace_p w = wsat("z.db");
    dbase_p d = dbin(w, "");
    ASSERT_TRUE(d->open(oi(10, false)));
    EXPECT_EQ(d->getkeytid(), tid_none);
    EXPECT_EQ(d->getdatatid(), tid_none);
    EXPECT_EQ(d->getrank(), 207u);
}

// An open record with 5 buffers gives 8, stored by the next commit; 0 keeps
// what is stored. A table that changed nothing writes nothing: opened for
// reading and closed it leaves the file as it was, opened for writing its
// header and auth record stay where they are.
TEST_F(DbaseTest, BufferCountAndUnchangedCommit)
{
    makefile("b.db", "k");
    const bytes_t before = filebytes("b.db");
    {
        workspace_p w = wsat("b.db");
        dbase_p d = dbin(w, "k");
        ASSERT_TRUE(d->open(oi(10, false)));
        EXPECT_EQ(d->getbufct(), 28u);
        EXPECT_TRUE(d->closetable());
        ASSERT_TRUE(w->close());
        EXPECT_EQ(filebytes("b.db"), before);
    }
    {
        workspace_p w = wsat("b.db");
        dbase_p d = dbin(w, "k");
        ASSERT_TRUE(d->open(oi(10, true)));
        const ucard_t hdr = d->gettablespot();
        const ucard_t auth = w->getlocation(10);
        EXPECT_TRUE(d->commitupdates());
        EXPECT_EQ(d->gettablespot(), hdr);
        EXPECT_EQ(w->getlocation(10), auth);
    }
    {
        workspace_p w = wsat("b.db");
        dbase_p d = dbin(w, "k");
        ASSERT_TRUE(d->open(oi(10, true, 5)));
        EXPECT_EQ(d->getbufct(), 8u);
        const ucard_t hdr = d->gettablespot();
        ASSERT_TRUE(d->commitupdates());
        EXPECT_NE(d->gettablespot(), hdr) << "a committed header is never written over";
    }
    workspace_p w = wsat("b.db");
    dbase_p d = dbin(w, "k");
    ASSERT_TRUE(d->open(oi(10, false, 0)));
    EXPECT_EQ(d->getbufct(), 8u);
    dbase_p e = dbin(wsat("b.db"), "k");
    EXPECT_FALSE(e->open(oi(10, false, tablecinfo_t::maxbufs + 1)));
}

// A purged database gives its id back and frees its cells; the next one
// made in the workspace takes the id again.
TEST_F(DbaseTest, PurgeReusesTheId)
{
    workspace_p w = wsat("p.db");
    dbase_p d = dbin(w, "x");
    ASSERT_EQ(d->createdbase(stdci()), 10u);
    ASSERT_TRUE(d->commitupdates());
    const ucard_t hdr = d->gettablespot();
    d->purge();
    EXPECT_FALSE(d->isopened());
    EXPECT_EQ(d->getdbaseid(), 0u);
    EXPECT_FALSE(w->isvalid(10));
    ASSERT_TRUE(w->commit());
    ASSERT_TRUE(w->commit());
    EXPECT_EQ(w->getsizeof(hdr), 0u) << "the header cell is free after the switch";
    dbase_p e = dbin(w, "x");
    EXPECT_EQ(e->createdbase(stdci()), 10u);
}

// Create refuses bad records, a closed workspace handle and an open object,
// and changes nothing then.
TEST_F(DbaseTest, CreateRefusals)
{
    tablecinfo_t nosort = stdci();
    nosort.sortorder = 0;
    tablecinfo_t bigrank = stdci();
    bigrank.extrarank = tablecinfo_t::maxrank;
    for (const tablecinfo_t& ci : {nosort, bigrank}) {
        workspace_p w = wsat("c.db");
        dbase_p d = dbin(w, "");
        EXPECT_EQ(d->createdbase(ci), workspace_t::noid);
        EXPECT_FALSE(d->isopened());
        EXPECT_EQ(w->getndbases(), 0u);
    }
    dbase_p nows;
    nows = dbase_t();
    EXPECT_EQ(nows->createdbase(stdci()), workspace_t::noid);
    workspace_p w = wsat("c2.db");
    dbase_p d = dbin(w, "");
    ASSERT_EQ(d->createdbase(stdci()), 10u);
    EXPECT_EQ(d->createdbase(stdci()), workspace_t::noid) << "already open";
    EXPECT_EQ(w->getndbases(), 1u);
    EXPECT_EQ(codeof([&] { d->setcryptokey(text("k")); }), err::already);
}

// Databases compare by workspace, then id; one without a workspace first.
TEST_F(DbaseTest, Comparisons)
{
    workspace_p w = wsat("cmp.db");
    dbase_p a = dbin(w, "");
    dbase_p b = dbin(w, "");
    ASSERT_EQ(a->createdbase(stdci()), 10u);
    ASSERT_EQ(b->createdbase(stdci()), 11u);
    const dbase_t none;
    EXPECT_EQ(none.comparewith(a.getobj()), cmp_lt);
    EXPECT_EQ(a->comparewith(none), cmp_gt);
    EXPECT_EQ(a->comparewith(b.getobj()), cmp_lt);
    EXPECT_EQ(b->comparewith(a.getobj()), cmp_gt);
    EXPECT_EQ(a->comparewith(a.getobj()), cmp_eq);
}

} // namespace brm
