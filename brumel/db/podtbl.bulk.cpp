// podtbl.bulk: bulk transfer between a persistent table and the flat items
// of a variant (key, then data or an empty item), built on the searches
// and changes of the table. The limits count items and are checked only
// after a whole key, so a key's entries never split between two calls.
#include "brumel/db/podtbl.h"

#include "brumel/containers/adtvnt.h"

#include <algorithm>

namespace brm {

bool table_t::upload(variant_t& items, bool replace)
{
    if (!isopened() || items.isempty())
        return false;
    variant_t kept;
    const xword_t n = items.getcount();
    for (xword_t i = 0; i < n; i += 2) {
        const union_t key = items[i];
        if (i + 1 == n) {
            if (!key.hasdata() || !insertkey(key.getvalue(), replace))
                kept.appenditem(key);
            break;
        }
        const union_t data = items[i + 1];
        bool done = false;
        if (key.hasdata())
            done = data.hasdata() ? insert(key.getvalue(), data.getvalue(), replace)
                                  : insertkey(key.getvalue(), replace);
        if (!done) {
            kept.appenditem(key);
            kept.appenditem(data);
        }
    }
    items = kept;
    return true;
}

bool table_t::upldata(const rvalue_t& key, variant_t& items, bool replace)
{
    if (!isopened() || items.isempty())
        return false;
    variant_t kept;
    for (xword_t i = 0; i < items.getcount(); ++i) {
        const union_t item = items[i];
        if (!(item.hasdata() ? insert(key, item.getvalue(), replace) : insertkey(key, replace)))
            kept.appenditem(item);
    }
    items = kept;
    return true;
}

bool table_t::dnldata(const rvalue_t& key, bool withkeys, xword_t maximum, variant_t& items)
{
    // Emptied, not destroyed: a caller that downloads into one list again
    // and again keeps its slots, and each slot's union the block of the
    // value it held, for the values to come.
    items.clear();
    if (!isopened() || maximum == 0)
        return false;
    bias_t bias(cmp_nd);
    xword_t i = 0;
    const tblnode_t* leaf = findleaf(key, bias, i);
    if (!leaf || !bias.eq())
        return false;
    // The leaf holds every value of the key and knows how many: the list
    // is sized once, only when it is too small (a key without values gives
    // one empty item; an empty list takes its first slot by growing
    // anyway).
    const xword_t values = std::min(leaf->getndata(i), maximum);
    const xword_t slots = std::max<xword_t>(values, 1) * (withkeys ? 2 : 1);
    if (slots > 1 && items.getcapacity() < slots)
        items.setcapacity(slots);
    auto next = [&]() -> union_t& {
        if (withkeys)
            items.appendslot().setvalue(key);
        return items.appendslot();
    };
    pos_t pos = leaf->fetchfirst(i, next());
    for (xword_t taken = 1; taken < values && pos != pos_t::nil(); ++taken)
        leaf->fetchnext(pos, next());
    if (pos == pos_t::nil())
        items.removetail(withkeys ? 2 : 1);
    return !items.isempty();
}

bool table_t::download(bool fromsmallest, xword_t maximum, variant_t& items)
{
    items.destroy();
    if (!isopened() || maximum == 0)
        return false;
    union_t key, data;
    while ((fromsmallest ? movemin(key, data) : movemax(key, data)).isnotnil()) {
        variant_t batch;
        if (!dnldata(key.getvalue(), true, allitems, batch) || !removekey(key.getvalue()))
            break;
        items.append(batch);
        if (batch.getcount() >= maximum)
            break;
        maximum -= batch.getcount();
    }
    return !items.isempty();
}

bool table_t::fetchfirst(bool forward, bool remove, xword_t maximum, variant_t& items)
{
    if (!isopened())
        return false;
    items.destroy();
    if (maximum == 0)
        return true;
    union_t found;
    if ((forward ? keymin(found) : keymax(found)).isnil())
        return true;
    return fetchfrom(forward, remove, maximum, found, items);
}

bool table_t::fetchnext(bool forward, bool remove, xword_t maximum, const rvalue_t& after, variant_t& items)
{
    if (!isopened())
        return false;
    items.destroy();
    if (maximum == 0)
        return true;
    union_t found;
    if ((forward ? keysucc(after, found) : keypred(after, found)).isnil())
        return true;
    return fetchfrom(forward, remove, maximum, found, items);
}

bool table_t::fetchfrom(bool forward, bool remove, xword_t maximum, union_t& found, variant_t& items)
{
    for (;;) {
        variant_t batch;
        if (!dnldata(found.getvalue(), true, allitems, batch) || (remove && !removekey(found.getvalue())))
            return true;
        items.append(batch);
        if (batch.getcount() >= maximum)
            return true;
        maximum -= batch.getcount();
        // The search reads the key it starts from; the answer goes into a
        // union of its own.
        const union_t last = found;
        if ((forward ? keysucc(last.getvalue(), found) : keypred(last.getvalue(), found)).isnil())
            return true;
    }
}

} // namespace brm
