// oswav: wave devices over WAV files. One process-wide table of open
// devices under one lock; a device moves its queue forward whenever it is
// touched, by the bytes its byte rate allows since it started (or all of
// them in fast mode).
#include "brumel/platform/oswav.h"

#include "brumel/platform/osclock.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace brm {

// One queued buffer and its progress. enqueue builds it in the caller's heap and links it into a
// device's queue, advance fills or plays it and sets done, and os_unprepwave destroys it. The
// queue holds plain pointers, so a record has to leave the queue before its slot is freed.
struct os_wavebuf_t {
    buffer_t buffer;
    wavecmdi_t cmd;
    xword_t length = 0;
    xword_t recorded = 0;
    xword_t loops = 1;
    bool done = false;
    int32_t handle = -1; // the device while it holds the record
};

namespace {

constexpr xword_t open_query = 1;
constexpr xword_t format_extensible = 0xFFFE;
constexpr xword_t header_size = 68;
// The 68-byte header less the 8 bytes of "RIFF" and the size field itself, which a RIFF size does
// not count.
constexpr xword_t riff_fixed = 60;
constexpr xword_t name_chars = 31;
constexpr xword_t full_volume = 0xFFFFFFFF;
constexpr xword_t left_selector = 4;
constexpr xword_t right_selector = 32;
constexpr xword_t bytes_position = 2;
constexpr xword_t our_version = 0x0100;

// Format code to the wave format tag of its sub-format.
constexpr word2_t format_tags[] = {0, 0x0001, 0x0050, 0x0006, 0x0007, 0x0002};

// The tail of every sub-format identifier after its tag.
constexpr word1_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct maskbit_s {
    xword_t code, bit;
};

// Position code to channel-mask bit. makeformat ORs the matches together, so codes 20 and 48 give
// mask 0x3, and a code that is not listed adds nothing.
constexpr maskbit_s mask_bits[] = {
    {20, 0x1},    {48, 0x2},     {80, 0x4},     {256, 0x8},    {6, 0x10},     {34, 0x20},
    {84, 0x40},   {112, 0x80},   {66, 0x100},   {12, 0x200},   {40, 0x400},   {65, 0x800},
    {21, 0x1000}, {81, 0x2000},  {49, 0x4000},  {7, 0x8000},   {67, 0x10000}, {35, 0x20000},
};

struct formatbit_s {
    xword_t system, framework;
};

// Table bit to framework bit. A bit that maps to 0 is dropped: table flags 0x5 are reported as
// 0x1.
constexpr formatbit_s format_bits[] = {
    {0x1, 0},        {0x4, 0x1},      {0x2, 0x2},      {0x8, 0x4},     {0x10, 0x8},    {0x40, 0x10},
    {0x20, 0x20},    {0x80, 0x40},    {0x100, 0x80},   {0x400, 0x100}, {0x200, 0x200}, {0x800, 0x400},
    {0x10000, 0x800}, {0x20000, 0x1000}, {0x40000, 0x2000}, {0x80000, 0x8000},
};

// Support flags by kind: input none; output sample-accurate position and
// volume; auxiliary input with volume.
constexpr xword_t support_flags[] = {0, 0x20 | 0x40 | 0x80, 0x4 | 0x40 | 0x80};

struct row_s {
    os_wavedev_t dev;
    // Kept with the table row rather than the open device, so it survives closing and reopening;
    // os_setwavedevs puts it back to full.
    xword_t volume = full_volume;
};

// The 40-byte format block of an open device, and what pacing needs.
struct format_s {
    word2_t tag = 0, channels = 0, align = 0, bits = 0, validbits = 0;
    xword_t rate = 0, avgbytes = 0, mask = 0;
    word1_t silence = 0;
};

struct device_s {
    xword_t kind = 0, devno = 0;
    format_s format;
    int fd = -1;
    bool running = false;
    ucard_t since = 0;    // uptime when the device last started
    ucard_t credit = 0;   // bytes allowed before that
    // Compared with allowed() to decide what is due. It falls back to zero on reset, while
    // datasize keeps growing because the file is still appended to.
    ucard_t consumed = 0; // bytes of the buffers done, loops counted
    ucard_t cursor = 0, end = 0; // input: the file's data still to record
    ucard_t datasize = 0;        // output: data bytes in the file
    std::deque<os_wavebuf_t*> queue;
};

// Guards the table, the open devices, the handle counter and the fields of queued records. The
// helpers in this namespace take no lock themselves; the os_ functions hold it around them, and it
// is not recursive.
std::mutex g_lock;
std::vector<row_s> g_rows;
std::map<int32_t, device_s> g_open;
int32_t g_nexthandle = 1;
// Atomic because os_setwavefast changes it without taking g_lock.
std::atomic<bool> g_fast{false};

ucard_t uptime()
{
    ucard_t now = 0;
    os_getuptime(now);
    return now;
}

// The devno-th row of a kind, counted from 0. The counter moves only on rows of that kind: with
// rows out, in, out, output 1 is the third row. The pointer is good only under g_lock, since
// os_setwavedevs may swap the table.
row_s* findrow(xword_t kind, xword_t devno)
{
    xword_t n = 0;
    for (row_s& row : g_rows)
        if (row.dev.kind == kind && n++ == devno)
            return &row;
    return nullptr;
}

// Both the handle and the kind must match, so an input handle passed with the output kind finds
// nothing. The pointer stays valid until the device is erased from the map.
device_s* finddev(const waveid_t& id)
{
    const auto it = g_open.find(id.handle);
    if (it == g_open.end() || it->second.kind != id.kind)
        return nullptr;
    return &it->second;
}

// Stores the low byte first whatever the host's byte order: 0xFFFE becomes FE FF. Bits above the
// low 16 are dropped.
void put16(word1_t* p, xword_t v)
{
    p[0] = static_cast<word1_t>(v);
    p[1] = static_cast<word1_t>(v >> 8);
}

void put32(word1_t* p, xword_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

xword_t get16(const word1_t* p)
{
    return static_cast<xword_t>(p[0] | p[1] << 8);
}

xword_t get32(const word1_t* p)
{
    return get16(p) | get16(p + 2) << 16;
}

// Checks the format and turns it into the fields of the header. The code is checked first because
// it indexes format_tags, and out is written only on success.
bool makeformat(const waveformat_t& f, format_s& out)
{
    if (f.code < 1 || f.code > 5 || f.positions.getcount() != f.channels)
        return false;
    format_s r;
    r.tag = format_tags[f.code];
    for (xword_t i = 0; i < f.positions.getcount(); ++i) {
        const rvalue_t v = f.positions.getvalueat(i);
        // The type must be known before the value's bytes are read as an xword_t.
        if (!v.hastype(tid_xword))
            return false;
        const xword_t code = *static_cast<const xword_t*>(v.getdata());
        for (const maskbit_s& m : mask_bits)
            if (m.code == code)
                r.mask |= m.bit;
    }
    r.channels = static_cast<word2_t>(f.channels);
    r.rate = f.rate;
    r.avgbytes = f.avgbytes;
    r.align = static_cast<word2_t>(f.align);
    r.bits = static_cast<word2_t>(f.bits);
    r.validbits = static_cast<word2_t>(f.validbits);
    // The byte that sounds as silence: unsigned 8-bit PCM rests at 0x80, A-law at 0xD5 and mu-law
    // at 0xFF. Other formats use 0.
    r.silence = f.code == 1 && f.bits == 8 ? 0x80 : f.code == 3 ? 0xD5 : f.code == 4 ? 0xFF : 0;
    out = r;
    return true;
}

void makeheader(const format_s& f, ucard_t datasize, ucard_t pad, word1_t* h)
{
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, static_cast<xword_t>(riff_fixed + datasize + pad));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    // Format chunk size: 16 bytes of basic fields, 2 for the extra size and the 22 extra bytes
    // (valid bits 2, mask 4, sub-format 16).
    put32(h + 16, 40);
    put16(h + 20, format_extensible);
    put16(h + 22, f.channels);
    put32(h + 24, f.rate);
    put32(h + 28, f.avgbytes);
    put16(h + 32, f.align);
    put16(h + 34, f.bits);
    put16(h + 36, 22);
    put16(h + 38, f.validbits);
    put32(h + 40, f.mask);
    put16(h + 44, f.tag);
    std::memcpy(h + 46, guid_tail, sizeof guid_tail);
    std::memcpy(h + 60, "data", 4);
    put32(h + 64, static_cast<xword_t>(datasize));
}

// pwrite may store fewer bytes than asked, so this goes on from where it stopped. A result of 0
// counts as failure, which keeps the loop from spinning. On failure some bytes may already be in
// the file.
bool writeall(int fd, const word1_t* p, ucard_t n, ucard_t at)
{
    while (n) {
        const ssize_t put = pwrite(fd, p, n, static_cast<off_t>(at));
        if (put <= 0)
            return false;
        p += put;
        at += static_cast<ucard_t>(put);
        n -= static_cast<ucard_t>(put);
    }
    return true;
}

bool writeheader(const device_s& d, ucard_t pad)
{
    word1_t h[header_size];
    makeheader(d.format, d.datasize, pad, h);
    return writeall(d.fd, h, sizeof h, 0);
}

// Finds the format and data chunks of a RIFF WAVE file; every size is
// bounded by the file's length.
bool readwavefile(int fd, format_s& f, ucard_t& dataat, ucard_t& datasize)
{
    struct stat st{};
    if (fstat(fd, &st) != 0)
        return false;
    const ucard_t length = static_cast<ucard_t>(st.st_size);
    word1_t head[12];
    if (length < 12 || pread(fd, head, 12, 0) != 12 || std::memcmp(head, "RIFF", 4) || std::memcmp(head + 8, "WAVE", 4))
        return false;
    bool hasformat = false;
    for (ucard_t at = 12; at + 8 <= length;) {
        word1_t chunk[8];
        if (pread(fd, chunk, 8, static_cast<off_t>(at)) != 8)
            return false;
        const ucard_t size = get32(chunk + 4);
        const ucard_t body = at + 8;
        if (!std::memcmp(chunk, "fmt ", 4)) {
            word1_t b[40] = {};
            // The loop condition keeps body within the file, so the subtraction cannot wrap. Bytes
            // past 40 are ignored, and fewer than the 16 basic ones make the file unusable.
            const ucard_t n = std::min<ucard_t>({size, ucard_t{sizeof b}, length - body});
            if (n < 16 || pread(fd, b, n, static_cast<off_t>(body)) != static_cast<ssize_t>(n))
                return false;
            f.tag = static_cast<word2_t>(get16(b));
            // In the extensible format the real tag is the first two bytes of the sub-format, at
            // offset 24, hence the need for 26 bytes.
            if (f.tag == format_extensible && n >= 26)
                f.tag = static_cast<word2_t>(get16(b + 24));
            f.channels = static_cast<word2_t>(get16(b + 2));
            f.rate = get32(b + 4);
            f.bits = static_cast<word2_t>(get16(b + 14));
            hasformat = true;
        } else if (!std::memcmp(chunk, "data", 4)) {
            dataat = body;
            datasize = std::min(size, length - body);
            // The search ends at the data chunk, so a format chunk has to come before it.
            return hasformat;
        }
        // Chunks start at even offsets: a 5-byte chunk at 12 is followed by the next one at 12 + 8
        // + 5 + 1 = 26.
        at = body + size + (size & 1);
    }
    return false;
}

// The bytes the device may have consumed by now.
ucard_t allowed(const device_s& d)
{
    if (g_fast.load())
        return std::numeric_limits<ucard_t>::max();
    // Uptime counts milliseconds here. Multiplying before dividing keeps the precision: at 8000
    // bytes per second, 250 ms add 2000 bytes to the credit.
    return d.credit + (uptime() - d.since) * d.format.avgbytes / 1000;
}

// Records n more bytes into b after those it holds: the file's data, then
// silence.
void record(device_s& d, os_wavebuf_t& b, ucard_t n)
{
    word1_t* p = b.buffer.getptr() + b.recorded;
    ucard_t got = 0;
    if (d.fd >= 0 && d.cursor < d.end) {
        const ssize_t r = pread(d.fd, p, std::min(n, d.end - d.cursor), static_cast<off_t>(d.cursor));
        got = r > 0 ? static_cast<ucard_t>(r) : 0;
        d.cursor += got;
    }
    std::memset(p + got, d.format.silence, n - got);
    b.recorded += static_cast<xword_t>(n);
}

// Writes every pass at once, at the current end of the data. datasize grows only after a complete
// write, so a failed pass is overwritten by the next one. The header follows the data, so its
// sizes do not count bytes that were not written.
void play(device_s& d, const os_wavebuf_t& b)
{
    for (xword_t i = 0; i < b.loops; ++i)
        if (writeall(d.fd, b.buffer.gethdl(), b.length, header_size + d.datasize))
            d.datasize += b.length;
    writeheader(d, 0);
}

// Moves the queue forward by what the time since the start allows. An
// input fills its first buffer as far as allowed, so a recording ended
// early has the bytes taken so far; an output plays whole buffers.
void advance(device_s& d)
{
    if (!d.running)
        return;
    const ucard_t limit = allowed(d);
    for (os_wavebuf_t* b : d.queue) {
        // Finished records stay queued until os_unprepwave takes them, so they are passed over
        // here.
        if (b->done)
            continue;
        if (d.consumed >= limit)
            return;
        if (d.kind == wave_in) {
            const ucard_t n = std::min<ucard_t>(b->length - b->recorded, limit - d.consumed);
            record(d, *b, n);
            d.consumed += n;
            if (b->recorded < b->length)
                return;
        } else {
            const ucard_t need = static_cast<ucard_t>(b->length) * b->loops;
            // Written as a subtraction because adding to consumed could overflow when limit is the
            // maximum of fast mode; the check above ensures limit is larger.
            if (need > limit - d.consumed)
                return;
            play(d, *b);
            d.consumed += need;
        }
        b->done = true;
    }
}

// A queue that is not empty may hold nothing but finished records, so its size cannot tell whether
// the device is busy.
bool haspending(const device_s& d)
{
    for (const os_wavebuf_t* b : d.queue)
        if (!b->done)
            return true;
    return false;
}

// Leaves credit alone, so a paused stream resumes with what it had earned before.
void start(device_s& d)
{
    d.since = uptime();
    d.running = true;
}

// A stopped input hands back the buffer it was filling; the empty ones wait
// for the next start.
void stop(device_s& d)
{
    if (!d.running)
        return;
    // Must run while the device still counts as running; otherwise the time since the last call
    // would be lost.
    advance(d);
    if (d.kind == wave_in) {
        for (os_wavebuf_t* b : d.queue)
            if (!b->done) {
                // Only the first unfinished buffer can hold bytes, since advance fills them in
                // order.
                b->done = b->recorded > 0;
                break;
            }
        // An input drops time that no buffer used, so the next start does not fill new buffers at
        // once.
        d.credit = d.consumed;
    } else {
        // An output keeps the time already spent on its current buffer: 3000 bytes earned towards
        // 4000 leave 1000 to wait after the restart. In fast mode allowed() is the maximum, which
        // would be a useless credit once fast mode ends.
        d.credit = g_fast.load() ? d.consumed : allowed(d);
    }
    d.running = false;
}

// Whatever is due is played or recorded first; the rest is marked done without being processed. An
// output keeps running, with its position and pacing back at zero.
void reset(device_s& d)
{
    advance(d);
    for (os_wavebuf_t* b : d.queue)
        b->done = true;
    d.consumed = d.credit = 0;
    d.since = uptime();
    if (d.kind == wave_in)
        d.running = false;
}

bool enqueue(device_s& d, int32_t handle, xword_t loops, const wavecmdi_t& cmd, heap_t& heap, os_wavebuf_t*& out,
             const buffer_t& buffer)
{
    if (!buffer.hasdata())
        return false;
    // Allocated before the device is touched, so a full heap leaves the stream as it was.
    void* slot = heap.allocate(sizeof(os_wavebuf_t));
    if (!slot)
        return false;
    // Buffers whose time has passed must be marked done first, or the idle test below would see
    // them as pending.
    advance(d);
    if (!haspending(d)) {
        // The stream was idle: pacing starts again from now.
        d.credit = d.consumed;
        d.since = uptime();
    }
    auto* b = new (slot) os_wavebuf_t;
    b->handle = handle;
    b->buffer = buffer;
    b->cmd = cmd;
    b->length = buffer.getsize();
    b->loops = loops ? loops : 1;
    d.queue.push_back(b);
    out = b;
    // In fast mode this completes the new buffer before the call returns, if the device is
    // running.
    advance(d);
    return true;
}

// The device lets go of its records; they stay done until taken back.
void dropqueue(device_s& d)
{
    for (os_wavebuf_t* b : d.queue) {
        b->done = true;
        // Handles start at 1, so -1 matches no device and os_unprepwave will not look for the
        // record in a queue. The record itself stays in the caller's heap.
        b->handle = -1;
    }
    d.queue.clear();
}

xword_t volumehalf(xword_t volume, xword_t selector)
{
    return selector == left_selector ? volume & 0xFFFF : volume >> 16;
}

// The volume word of an output (open, by handle) or auxiliary device.
row_s* volumerow(const waveid_t& id)
{
    if (id.kind == wave_aux)
        return findrow(wave_aux, id.devno);
    if (id.kind != wave_out)
        return nullptr;
    const device_s* d = finddev(id);
    return d ? findrow(wave_out, d->devno) : nullptr;
}

} // namespace

bool os_setwavedevs(const std::vector<os_wavedev_t>& rows)
{
    std::vector<row_s> table;
    for (const os_wavedev_t& dev : rows) {
        if (dev.kind > wave_aux || (dev.kind == wave_out && dev.file.empty()))
            return false;
        table.push_back(row_s{dev, full_volume});
    }
    const std::lock_guard<std::mutex> lock(g_lock);
    // Open devices refer to their rows by number, so the table must not change under them.
    if (!g_open.empty())
        return false;
    g_rows.swap(table);
    return true;
}

void os_setwavefast(bool fast)
{
    g_fast.store(fast);
}

bool os_openwave(const waveformat_t& format, xword_t flags, waveid_t& id)
{
    format_s f;
    if (!makeformat(format, f))
        return false;
    const std::lock_guard<std::mutex> lock(g_lock);
    const row_s* row = findrow(id.kind, id.devno);
    if (!row)
        return false;
    // Reached only after the format and the device have been checked, which is all a query asks
    // for; the input file is not examined.
    if (id.kind == wave_aux || (flags & open_query))
        return true;
    device_s d;
    d.kind = id.kind;
    d.devno = id.devno;
    d.format = f;
    if (id.kind == wave_out) {
        // Truncates, so opening an output discards what an earlier session left in its file.
        d.fd = open(row->dev.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (d.fd < 0)
            return false;
        // Even a device that plays nothing leaves a complete 68-byte WAV file.
        if (!writeheader(d, 0)) {
            close(d.fd);
            return false;
        }
        start(d);
    } else if (!row->dev.file.empty()) {
        d.fd = open(row->dev.file.c_str(), O_RDONLY | O_CLOEXEC);
        format_s in;
        ucard_t at = 0, size = 0;
        // Samples are not converted, so tag, channels, rate and bits must agree with the file. A
        // device without a file skips this and records silence.
        if (d.fd < 0 || !readwavefile(d.fd, in, at, size) || in.tag != f.tag || in.channels != f.channels ||
            in.rate != f.rate || in.bits != f.bits) {
            if (d.fd >= 0)
                close(d.fd);
            return false;
        }
        d.cursor = at;
        d.end = at + size;
    }
    const int32_t handle = g_nexthandle++;
    g_open.emplace(handle, std::move(d));
    id.handle = handle;
    return true;
}

bool os_closewave(waveid_t& id)
{
    if (id.kind == wave_aux)
        return true;
    const std::lock_guard<std::mutex> lock(g_lock);
    device_s* d = finddev(id);
    if (!d)
        return false;
    if (d->kind == wave_in)
        stop(*d);
    reset(*d);
    bool ok = true;
    // RIFF data is padded to an even size, but the data size itself stays odd. With 5 bytes played
    // the file has 68 + 5 + 1 = 74 bytes, the RIFF size is 66 and the data size 5.
    if (d->kind == wave_out && (d->datasize & 1)) {
        const word1_t pad = 0;
        ok = writeall(d->fd, &pad, 1, header_size + d->datasize) && writeheader(*d, 1);
    }
    dropqueue(*d);
    // The close comes first in the expression so that the descriptor is released even when the
    // padding failed.
    if (d->fd >= 0)
        ok = close(d->fd) == 0 && ok;
    g_open.erase(id.handle);
    id.handle = -1;
    return ok;
}

bool os_startwave(const waveid_t& id)
{
    if (id.kind == wave_aux)
        return true;
    const std::lock_guard<std::mutex> lock(g_lock);
    device_s* d = finddev(id);
    if (!d)
        return false;
    // Starting a running device again would move since to now and lose the time already earned.
    if (!d->running)
        start(*d);
    advance(*d);
    return true;
}

bool os_stopwave(const waveid_t& id)
{
    if (id.kind == wave_aux)
        return true;
    const std::lock_guard<std::mutex> lock(g_lock);
    device_s* d = finddev(id);
    if (!d)
        return false;
    stop(*d);
    return true;
}

bool os_resetwave(const waveid_t& id)
{
    if (id.kind == wave_aux)
        return true;
    const std::lock_guard<std::mutex> lock(g_lock);
    device_s* d = finddev(id);
    if (!d)
        return false;
    reset(*d);
    return true;
}

bool os_breakwave(const waveid_t& id)
{
    if (id.kind == wave_aux)
        return true;
    const std::lock_guard<std::mutex> lock(g_lock);
    device_s* d = finddev(id);
    if (!d)
        return false;
    // Completes what is already due with its full loop count before the count is cut.
    advance(*d);
    if (d->kind == wave_out)
        for (os_wavebuf_t* b : d->queue)
            if (!b->done) {
                // Passes are written together, so a pending buffer has none in the file yet and is
                // left with a single one. With 4000 bytes, 3 loops and 5000 allowed, the need
                // drops from 12000 to 4000 and the next advance plays it.
                b->loops = 1;
                break;
            }
    return true;
}

bool os_getwavepos(const waveid_t& id, wavepos_t& pos)
{
    const std::lock_guard<std::mutex> lock(g_lock);
    device_s* d = finddev(id);
    if (!d)
        return false;
    advance(*d);
    pos.kind = bytes_position;
    // An output moves in whole buffers: a 4000-byte buffer played once reports 0 until it is due,
    // then 4000. Only the low 32 bits are reported.
    pos.value = static_cast<xword_t>(d->consumed);
    return true;
}

bool os_getwavepitch(const waveid_t&, xword_t&)
{
    return false;
}

bool os_setwavepitch(const waveid_t&, xword_t)
{
    return false;
}

bool os_getwaverate(const waveid_t&, xword_t&)
{
    return false;
}

bool os_setwaverate(const waveid_t&, xword_t)
{
    return false;
}

bool os_getwavevol(const waveid_t& id, xword_t selector, xword_t& volume)
{
    if (selector != left_selector && selector != right_selector)
        return false;
    const std::lock_guard<std::mutex> lock(g_lock);
    const row_s* row = volumerow(id);
    if (!row)
        return false;
    volume = volumehalf(row->volume, selector);
    return true;
}

bool os_setwavevol(const waveid_t& id, xword_t selector, xword_t volume)
{
    if (selector != left_selector && selector != right_selector)
        return false;
    const std::lock_guard<std::mutex> lock(g_lock);
    row_s* row = volumerow(id);
    if (!row)
        return false;
    const xword_t half = volume & 0xFFFF;
    // Replaces one half and keeps the other: from 0xFFFFFFFF, left 0x8000 gives 0xFFFF8000, and
    // then right 0x4000 gives 0x40008000.
    row->volume = selector == left_selector ? (row->volume & 0xFFFF0000) | half : (row->volume & 0xFFFF) | half << 16;
    return true;
}

bool os_countwavedevs(xword_t kind, xword_t& count)
{
    if (kind > wave_aux)
        return false;
    const std::lock_guard<std::mutex> lock(g_lock);
    count = 0;
    for (const row_s& row : g_rows)
        count += row.dev.kind == kind;
    return true;
}

bool os_getwavecaps(const waveid_t& id, wavecap_t& caps)
{
    // The kind also indexes support_flags, so it has to be checked before use.
    if (id.kind > wave_aux)
        return false;
    const std::lock_guard<std::mutex> lock(g_lock);
    const row_s* row = findrow(id.kind, id.devno);
    if (!row)
        return false;
    wavecap_t c;
    c.id = id;
    c.manufacturer = 0;
    c.product = id.kind + 1;
    c.version = our_version;
    c.name = row->dev.name.substr(0, name_chars);
    c.support = support_flags[id.kind];
    if (id.kind != wave_aux) {
        c.channels = row->dev.channels;
        for (const formatbit_s& b : format_bits)
            if (row->dev.formats & b.system)
                c.formats |= b.framework;
    }
    caps = c;
    return true;
}

bool os_addwavein(const wavecmdi_t& cmd, heap_t& heap, os_wavebuf_t*& record, const buffer_t& buffer)
{
    if (cmd.id.kind != wave_in)
        return false;
    const std::lock_guard<std::mutex> lock(g_lock);
    device_s* d = finddev(cmd.id);
    return d && enqueue(*d, cmd.id.handle, 1, cmd, heap, record, buffer);
}

bool os_writewaveout(xword_t loops, const wavecmdi_t& cmd, heap_t& heap, os_wavebuf_t*& record,
                     const buffer_t& buffer)
{
    if (cmd.id.kind != wave_out)
        return false;
    const std::lock_guard<std::mutex> lock(g_lock);
    device_s* d = finddev(cmd.id);
    return d && enqueue(*d, cmd.id.handle, loops, cmd, heap, record, buffer);
}

// Polling drives the device: the queue is advanced before done is tested. Any finished record can
// be taken, not just the front one, and the lock is needed because other calls may be changing the
// same record.
bool os_unprepwave(heap_t& heap, os_wavebuf_t*& record, wavecmdi_t& cmd, buffer_t& buffer)
{
    const std::lock_guard<std::mutex> lock(g_lock);
    // Membership in heap is tested before any field is read, so a pointer that is not one of its
    // slots is not dereferenced.
    if (!record || !heap.isallocd(record))
        return false;
    const auto it = g_open.find(record->handle);
    device_s* const d = it == g_open.end() ? nullptr : &it->second;
    if (d)
        advance(*d);
    if (!record->done)
        return false;
    // Unlinked before the slot is freed, or the next advance would follow a dangling pointer.
    if (d)
        d->queue.erase(std::find(d->queue.begin(), d->queue.end(), record));
    const bool cut = record->cmd.id.kind == wave_in && record->recorded < record->length;
    const xword_t recorded = record->recorded;
    // Copied out before the destructor ends the life of these members.
    cmd = record->cmd;
    buffer = record->buffer;
    record->~os_wavebuf_t();
    void* slot = record;
    heap.deallocate(slot);
    record = nullptr;
    // Only a recording ended early is cut: with 300 of 1000 bytes recorded the buffer is
    // reallocated to 300, and with none it is deallocated. Outputs and full recordings come back
    // as they were queued.
    if (cut && recorded == 0) {
        buffer.deallocate();
    } else if (cut) {
        buffer.divorce();
        buffer.allocate(recorded, true);
    }
    return true;
}

} // namespace brm
