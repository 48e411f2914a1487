// Tests that hold the registered descriptors of the web and mail area to
// their design: the 38 names, bases and traits in one table, the orders of
// ordered and unordered classes, the serialization stubs and the handle
// forms over them, new instances, handle elements, and the place of the
// area's rows at the end of the library's registrations.
#include "brumel/brumel.h"
#include "brumel/platform/osrun.h"
#include "support/common.h"
#include "brumel/containers/adttpl_probe.h"
#include "support/mailpeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace brm {

namespace {

struct webrow_s {
    typeid_t id;
    const char* name;
    const char* hname;
    typeid_t base;
    bool comparable;
    bool serializable;
};

// In the order the library registers them.
const webrow_s webrows[] = {
    {tid_cgitext, "cgitext_t", "cgitext_p", tid_string, true, true},
    {tid_cgienv, "cgienv_t", "cgienv_p", tid_environ, true, true},
    {tid_htmlprop, "htmlprop_t", "htmlprop_p", tid_path, true, false},
    {tid_htmlelem, "htmlelem_t", "htmlelem_p", tid_htmlprop, true, false},
    {tid_htmldoc, "htmldoc_t", "htmldoc_p", tid_tree, false, false},
    {tid_htmlinfo, "htmlinfo_t", "htmlinfo_p", tid_none, true, false},
    {tid_cgiweb, "cgiweb_t", "cgiweb_p", tid_stdio, false, false},
    {tid_webmsg, "webmsg_t", "webmsg_p", tid_streak, true, false},
    {tid_websvc, "websvc_t", "websvc_p", tid_service, true, false},
    {tid_websvr, "websvr_t", "websvr_p", tid_servlet, true, false},
    {tid_webcli, "webcli_t", "webcli_p", tid_none, false, false},
    {tid_cgihdr, "cgihdr_t", "cgihdr_p", tid_string, true, false},
    {tid_mime, "mime_t", "mime_p", tid_tree, false, false},
    {tid_mimepart, "mimepart_t", "mimepart_p", tid_streak, true, false},
    {tid_mimetext, "mimetext_t", "mimetext_p", tid_string, true, false},
    {tid_mailmsg, "mailmsg_t", "mailmsg_p", tid_streak, true, false},
    {tid_mailsvc, "mailsvc_t", "mailsvc_p", tid_service, true, false},
    {tid_mailsvr, "mailsvr_t", "mailsvr_p", tid_servlet, true, false},
    {tid_mailcli, "mailcli_t", "mailcli_p", tid_none, false, false},
};

bytes_t packed(const std::function<void(packetbuf_t&)>& pack)
{
    packetbuf_t buf(bo_big);
    pack(buf);
    return bytesof(buf);
}

// A request read from a connection: its message holds a file.
void readrequest(webmsg_t& m)
{
    mailconn_s c;
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.send("GET /x HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(m.parse(c.server));
}

} // namespace

TEST(WebMailDescriptors, TheTableOfNamesBasesAndTraits)
{
    ASSERT_EQ(std::size(webrows), 19u);
    for (const webrow_s& r : webrows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(curator_t::isvalid(r.id));
        ASSERT_TRUE(curator_t::isvalid(typeid_t(r.id + 1512)));
        const curator_t& v = curator_t::lookup(r.id);
        const curator_t& h = curator_t::lookup(typeid_t(r.id + 1512));
        EXPECT_EQ(v.gettypeid(), r.id);
        EXPECT_EQ(wide(v.gettypename()), r.name);
        EXPECT_EQ(wide(h.gettypename()), r.hname);
        EXPECT_EQ(v.getbt(0), r.base);
        EXPECT_EQ(v.getbt(1), tid_none);
        EXPECT_EQ(h.getbt(0), tid_ref);
        EXPECT_EQ(h.getbt(1), tid_none);
        EXPECT_FALSE(v.memsetable());
        EXPECT_FALSE(h.memsetable());
        EXPECT_EQ(v.comparable(), r.comparable);
        EXPECT_EQ(h.comparable(), r.comparable) << "a handle is ordered as its value is";
        EXPECT_EQ(v.serializable(), r.serializable);
        EXPECT_TRUE(h.serializable()) << "every handle is";
        if (r.base != tid_none) {
            EXPECT_TRUE(curator_t::lookup(r.base).isbaseof(r.id));
        }
    }
    // The walk over the bases goes on through the base's own.
    EXPECT_TRUE(curator_t::lookup(tid_path).isbaseof(tid_htmlelem)) << "through htmlprop_t";
    EXPECT_TRUE(curator_t::lookup(tid_servlet).isbaseof(tid_mailsvr));
    EXPECT_TRUE(curator_t::lookup(tid_server).isbaseof(tid_websvr));
    EXPECT_FALSE(curator_t::lookup(tid_htmlelem).isbaseof(tid_htmlprop));
}

TEST(WebMailDescriptors, OrdersOfOrderedAndUnorderedValues)
{
    // Clients on two different connections: not determined either way.
    mailconn_s c;
    ASSERT_TRUE(c.connect());
    const mailcli_t a(stream_p(c.client, true), period_t(1, iv_second));
    const mailcli_t b(stream_p(c.server, true), period_t(1, iv_second));
    const mailcli_t none;
    const curator_t& cli = curator_t::lookup(tid_mailcli);
    for (const srtorder_t order : {so_ascending, so_descending}) {
        EXPECT_EQ(cli.testelts(order, &a, &b).getcmp(), cmp_nd) << order;
        EXPECT_EQ(cli.testelts(order, &b, &a).getcmp(), cmp_nd) << order;
        EXPECT_EQ(cli.testelts(order, &a, &none).getcmp(), cmp_nd) << order;
    }

    // Messages order by their files: one without a file comes first.
    webmsg_t empty, read;
    ASSERT_NO_FATAL_FAILURE(readrequest(read));
    const curator_t& msg = curator_t::lookup(tid_webmsg);
    struct row {
        srtorder_t order;
        cmp_t want;
    };
    const row rows[] = {
        {so_ascending, cmp_lt},
        {so_descending, cmp_gt},
        {srtorder_t(0), cmp_lt},
        {srtorder_t(7), cmp_lt},
    };
    for (const row& r : rows) {
        EXPECT_EQ(msg.testelts(r.order, &empty, &read).getcmp(), r.want) << r.order;
        EXPECT_EQ(msg.testvalue(r.order, &empty, rvalue_t(&read, tid_webmsg)).getcmp(), r.want) << r.order;
        EXPECT_EQ(msg.testvalues(r.order, rvalue_t(&empty, tid_webmsg), rvalue_t(&read, tid_webmsg)).getcmp(), r.want)
            << r.order;
    }
    EXPECT_EQ(msg.testelts(so_descending, &read, &read).getcmp(), cmp_eq);

    // A value of a derived class is refused before anything is compared.
    const htmlprop_t prop;
    const htmlelem_t elem;
    const curator_t& p = curator_t::lookup(tid_htmlprop);
    EXPECT_EQ(codeof([&] { p.testvalue(so_ascending, &prop, rvalue_t(&elem, tid_htmlelem)); }), err::mismatch);
    EXPECT_EQ(codeof([&] { p.testvalue(so_ascending, &prop, rvalue_t(&prop, tid_htmlprop)); }), 0u);

    // Handles of an unordered class still order nil before live.
    const curator_t& ch = curator_t::lookup(tid_mailcli_p);
    const mailcli_p nil, live(a, false), other(b, false);
    EXPECT_EQ(ch.testelts(so_ascending, &nil, &live).getcmp(), cmp_lt);
    EXPECT_EQ(ch.testelts(so_descending, &nil, &live).getcmp(), cmp_gt);
    EXPECT_EQ(ch.testelts(so_ascending, &live, &other).getcmp(), cmp_nd);
}

TEST(WebMailDescriptors, SerializationStubsAndHandleForms)
{
    // The message's descriptor: false and nothing written; another type
    // is refused; the buffer refuses the type before reaching it.
    webmsg_t m;
    const curator_t& msg = curator_t::lookup(tid_webmsg);
    packetbuf_t buf(bo_big);
    buf.packfrom(rvalue_t(int32_t(7)), true);
    EXPECT_FALSE(msg.serialize(buf, rvalue_t(&m, tid_webmsg), true));
    EXPECT_EQ(bytesof(buf), hex("00000007"));
    const mailmsg_t mail;
    EXPECT_EQ(codeof([&] { msg.serialize(buf, rvalue_t(&mail, tid_mailmsg), true); }), err::mismatch);
    EXPECT_EQ(codeof([&] { buf.packfrom(rvalue_t(&m, tid_webmsg), true); }), err::notserial);
    EXPECT_EQ(bytesof(buf), hex("00000007"));

    // A nil handle is its zero type id alone; a live one of a class that
    // cannot be packed raises; a live one of a serializable class carries
    // its value's own form after the type ids and flags.
    const curator_t& webh = curator_t::lookup(tid_cgiweb_p);
    const cgiweb_p nilweb;
    EXPECT_EQ(packed([&](packetbuf_t& b) { EXPECT_TRUE(webh.serialize(b, rvalue_t(&nilweb, tid_cgiweb_p), true)); }),
              hex("00000000"));
    const cgiweb_p liveweb(cgiweb_t::sample(), false);
    packetbuf_t refused(bo_big);
    EXPECT_EQ(codeof([&] { webh.serialize(refused, rvalue_t(&liveweb, tid_cgiweb_p), true); }), err::notserial);
    EXPECT_EQ(bytesof(refused), bytes_t());

    cgienv_t env;
    ASSERT_TRUE(env.includepair(text("who"), text("a b&c")));
    const cgienv_p liveenv(env, false);
    const bytes_t value = packed([&](packetbuf_t& b) {
        EXPECT_TRUE(curator_t::lookup(tid_cgienv).serialize(b, rvalue_t(&env, tid_cgienv), true));
    });
    ASSERT_FALSE(value.empty());
    bytes_t want = hex("000003D4 000003D4 00000000");
    want.insert(want.end(), value.begin(), value.end());
    EXPECT_EQ(packed([&](packetbuf_t& b) {
                  EXPECT_TRUE(curator_t::lookup(tid_cgienv_p).serialize(b, rvalue_t(&liveenv, tid_cgienv_p), true));
              }),
              want);
    // And back: the value read equals the one packed.
    packetbuf_t back = bigbuf(want);
    cgienv_p read;
    xword_t pos = 0;
    ASSERT_TRUE(curator_t::lookup(tid_cgienv_p).deserialize(back, lvalue_t(&read, tid_cgienv_p), pos));
    EXPECT_EQ(pos, xword_t(want.size()));
    ASSERT_TRUE(read.isnotnil());
    EXPECT_EQ(plain(read->getvalueof(text("who"))), "a b&c");
}

TEST(WebMailDescriptors, NewInstancesAndHandleElements)
{
    const curator_t& svr = curator_t::lookup(tid_websvr);
    const ref_t one = svr.makeinstance(true);
    const ref_t two = svr.makeinstance(true);
    ASSERT_TRUE(one.isnotnil());
    EXPECT_EQ(one.getsupt(), tid_websvr);
    EXPECT_EQ(one.getsubt(), tid_websvr);
    EXPECT_TRUE(one.isaliased());
    EXPECT_EQ(one.getrefc(), 1u);
    EXPECT_FALSE(one.hashandle(&websvr_t::sample())) << "a copy of the sample, not the sample";
    EXPECT_FALSE(one.hashandle(two.getrvalue().getdata())) << "each call makes its own";
    EXPECT_FALSE(svr.makeinstance(false).isaliased());
    EXPECT_EQ(codeof([&] { curator_t::lookup(tid_websvr_p).makeinstance(true); }), err::handlecheck);
    EXPECT_EQ(codeof([&] { curator_t::lookup(tid_mailcli_p).makeinstance(false); }), err::handlecheck);

    // Handle elements of the part tree: constructed nil, made nil again by
    // zeroelt, which lets go of the instance.
    const curator_t& parts = curator_t::lookup(tid_mimepart_p);
    alignas(mimepart_p) unsigned char raw[sizeof(mimepart_p)];
    ASSERT_EQ(parts.geteltsz(), sizeof raw);
    std::fill(std::begin(raw), std::end(raw), 0xA5);
    parts.ctorelt(raw);
    mimepart_p& elt = *std::launder(reinterpret_cast<mimepart_p*>(raw));
    EXPECT_TRUE(elt.isnil());
    const mimepart_p held(mimepart_t::sample(), false);
    parts.asgnelt(raw, &held);
    EXPECT_EQ(held.getrefc(), 2u);
    parts.zeroelt(raw);
    EXPECT_TRUE(elt.isnil());
    EXPECT_EQ(held.getrefc(), 1u);
    // The last holder: its instance goes with it.
    parts.initelt(raw, rvalue_t(&held, tid_mimepart_p));
    EXPECT_EQ(held.getrefc(), 2u);
    parts.dtorelt(raw);
    EXPECT_EQ(held.getrefc(), 1u);
}

TEST(WebMailDescriptors, TheAreaIsRegisteredLastAndRevokedFirst)
{
    std::vector<typeid_t> designed;
    for (const webrow_s& r : webrows) {
        designed.push_back(r.id);
        designed.push_back(typeid_t(r.id + 1512));
    }
    // Revoking everything the load made, in reverse order, then loading
    // again.
    std::vector<typeid_t> revoked;
    detail::libwithdraw([](typeid_t t, void* seen) { static_cast<std::vector<typeid_t>*>(seen)->push_back(t); },
                        &revoked);
    for (const webrow_s& r : webrows) {
        EXPECT_FALSE(curator_t::isvalid(r.id)) << r.name << " revoked";
    }
    ASSERT_TRUE(libentry(entry_processattach));
    for (const webrow_s& r : webrows) {
        EXPECT_TRUE(curator_t::isvalid(r.id)) << r.name << " registered again";
        EXPECT_EQ(curator_t::lookup(typeid_t(r.id + 1512)).gettypeid(), typeid_t(r.id + 1512)) << r.name;
    }
    ASSERT_GE(revoked.size(), designed.size());
    const std::vector<typeid_t> first(revoked.begin(), revoked.begin() + std::ptrdiff_t(designed.size()));
    const std::vector<typeid_t> reversed(designed.rbegin(), designed.rend());
    EXPECT_EQ(first, reversed) << "mailcli_p was the last the library built";
    const auto webid = [](typeid_t t) { return int32_t(t) % 1512 >= 979 && int32_t(t) % 1512 <= 997; };
    for (size_t i = designed.size(); i < revoked.size(); ++i)
        EXPECT_FALSE(webid(revoked[i])) << revoked[i] << ": no other web or mail row";
}

} // namespace brm
