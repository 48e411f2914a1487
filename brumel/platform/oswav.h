// oswav: wave audio for the sound device of the telephony layer. Linux has
// no wave-in, wave-out and auxiliary services: the devices here are WAV
// files named by a device table from the settings. A wave-output device
// appends what it plays to its file; a wave-input device records from its
// file and then silence (or silence only, without a file); an auxiliary
// device has nothing but a volume. Buffers complete in order, paced by the
// format's byte rate, or at once in fast mode (for the tests); an input
// fills its buffer as the time goes, so one ended early holds the bytes
// recorded until then. Nothing
// calls back: the device thread polls finished buffers with os_unprepwave.
// Nothing raises; failure is false.
//
// The file of a wave-output device, written field by field, little-endian
// (the extensible wave format of 40 bytes):
//
// | offset | size | field                                                  |
// |--------|------|--------------------------------------------------------|
// | 0      | 4    | "RIFF"                                                 |
// | 4      | 4    | 60 + data size + pad                                   |
// | 8      | 4    | "WAVE"                                                 |
// | 12     | 4    | "fmt "                                                 |
// | 16     | 4    | 40                                                     |
// | 20     | 2    | format tag 0xFFFE                                      |
// | 22     | 2    | channels                                               |
// | 24     | 4    | samples per second                                     |
// | 28     | 4    | average bytes per second                               |
// | 32     | 2    | block alignment                                        |
// | 34     | 2    | bits per sample                                        |
// | 36     | 2    | extra size 22                                          |
// | 38     | 2    | valid bits per sample                                  |
// | 40     | 4    | channel mask                                           |
// | 44     | 16   | sub-format: the format's tag (2 bytes), 00 00, then    |
// |        |      | 00 00 10 00 80 00 00 AA 00 38 9B 71                    |
// | 60     | 4    | "data"                                                 |
// | 64     | 4    | data size                                              |
// | 68     | n    | the bytes played; one zero pad byte after an odd size  |
// |        |      | once the device is closed                              |
//
// The sizes are brought up to date after every buffer, so the file is a
// whole WAV file at any time. A wave-input file may be any RIFF WAVE file
// whose format chunk (plain or extensible) names the opened format.
#pragma once

#include "brumel/core/adtbuf.h"
#include "brumel/containers/adthea.h"
#include "brumel/containers/adtvnt.h"

#include <string>
#include <vector>

namespace brm {

// Device kinds.
constexpr xword_t wave_in = 0;
constexpr xword_t wave_out = 1;
constexpr xword_t wave_aux = 2;

// Identity of a device: its open handle (-1 when closed), its number among
// the devices of its kind, its kind.
struct waveid_t {
    int32_t handle = -1;
    xword_t devno = 0;
    xword_t kind = wave_out;
};

// The identity of a command of the sound device: its number, flags and
// code, and the device it is for.
struct wavecmdi_t {
    ucard_t cmdno = 0;
    xword_t flags = 0;
    xword_t code = 0;
    waveid_t id;

    wavecmdi_t() = default;
    wavecmdi_t(ucard_t number, xword_t cmdflags, xword_t cmdcode) : cmdno(number), flags(cmdflags), code(cmdcode) {}
};

// A wave format. code: 1 PCM, 2 MPEG, 3 A-law, 4 mu-law, 5 ADPCM; positions
// holds one xword_t channel-position code per channel.
struct waveformat_t {
    xword_t code = 1;
    xword_t channels = 1;
    variant_t positions;
    xword_t validbits = 8;
    xword_t bits = 8;
    xword_t avgbytes = 8000;
    xword_t rate = 8000;
    xword_t align = 1;
};

// Position kinds: 1 MIDI song position, 2 bytes, 3 SMPTE, 4 ticks,
// 5 milliseconds, 6 samples. These devices report bytes. An SMPTE time is
// the five bytes, every other kind the value.
struct wavepos_t {
    xword_t kind = 0;
    xword_t value = 0;
    word1_t hour = 0;
    word1_t minute = 0;
    word1_t second = 0;
    word1_t frame = 0;
    word1_t fps = 0;
};

// Capabilities. support: 1 pitch, 2 synchronous, 4 auxiliary input, 8 CD
// audio, 0x10 playback rate, 0x20 sample-accurate position, 0x40 separate
// left and right volume, 0x80 volume. formats: the framework's format
// flags (oswav.cpp translates the standard-format bits of the table).
struct wavecap_t {
    xword_t manufacturer = 0;
    xword_t product = 0;
    xword_t version = 0;
    xword_t support = 0;
    waveid_t id;
    std::string name;
    xword_t channels = 0;
    xword_t formats = 0;
};

// One row of the device table. The device number is the row's place among
// the rows of its kind. formats: the standard-format bits a wave device
// reports (1 11.025 kHz mono 8-bit, 2 stereo 8-bit, 4 mono 16-bit, ...).
// file: the WAV file (empty: an input records silence; an output must have
// one).
struct os_wavedev_t {
    xword_t kind = wave_out;
    std::string name;
    std::string file;
    xword_t channels = 1;
    xword_t formats = 0;
};

// Replaces the device table; false (table unchanged) while a device is
// open, for a kind other than 0 to 2, or an output without a file. The
// volumes start at 0xFFFFFFFF.
bool os_setwavedevs(const std::vector<os_wavedev_t>& rows);

// Fast mode: buffers complete as soon as they are queued and running.
void os_setwavefast(bool fast);

// Opens the device of id (devno, kind) with format; flags 1 only tests the
// format (nothing is opened), 2 asks for no conversion. Output starts
// running, input starts stopped. An auxiliary device opens nothing and
// keeps its handle. False for a format code other than 1 to 5, a position
// list whose count is not the channel count, an unknown device, or an input
// file whose format differs.
bool os_openwave(const waveformat_t& format, xword_t flags, waveid_t& id);
// Closes an open device and sets its handle to -1; records still queued
// are done, to be taken back.
bool os_closewave(waveid_t& id);

bool os_startwave(const waveid_t& id);
// Pauses the stream; an input is done with the buffer it was filling (the
// empty ones wait for the next start).
bool os_stopwave(const waveid_t& id);
// Ends the stream: every queued buffer is done; an input stops.
bool os_resetwave(const waveid_t& id);
// Ends the loops of the output buffer being played after its current pass.
bool os_breakwave(const waveid_t& id);

// Bytes played or recorded so far (kind 2).
bool os_getwavepos(const waveid_t& id, wavepos_t& pos);

// These devices have neither pitch nor playback-rate control: false.
bool os_getwavepitch(const waveid_t& id, xword_t& value);
bool os_setwavepitch(const waveid_t& id, xword_t value);
bool os_getwaverate(const waveid_t& id, xword_t& value);
bool os_setwaverate(const waveid_t& id, xword_t value);

// Volume of an output (by handle) or auxiliary device (by number): the left
// channel in the low 16 bits (selector 4), the right in the high (32).
bool os_getwavevol(const waveid_t& id, xword_t selector, xword_t& volume);
bool os_setwavevol(const waveid_t& id, xword_t selector, xword_t volume);

bool os_countwavedevs(xword_t kind, xword_t& count);
bool os_getwavecaps(const waveid_t& id, wavecap_t& caps);

// A buffer record: the buffer queued on a device, from os_addwavein or
// os_writewaveout until os_unprepwave takes it back. Records live in the
// private heap of the device's thread, which the caller passes.
struct os_wavebuf_t;

// Queues buffer (shared, not copied) for recording on the input device of
// cmd; record receives a new record in heap.
bool os_addwavein(const wavecmdi_t& cmd, heap_t& heap, os_wavebuf_t*& record, const buffer_t& buffer);
// Queues buffer for playing loops times (0 plays it once) on the output
// device of cmd.
bool os_writewaveout(xword_t loops, const wavecmdi_t& cmd, heap_t& heap, os_wavebuf_t*& record,
                     const buffer_t& buffer);
// Takes a finished record back: cmd and buffer receive the ones it was
// queued with (a recording cut to the bytes recorded), the record is freed
// in heap and cleared. False, with nothing changed, for a record that is
// not a slot of heap or not yet done. A device that is reset or closed is
// done with all its records.
bool os_unprepwave(heap_t& heap, os_wavebuf_t*& record, wavecmdi_t& cmd, buffer_t& buffer);

} // namespace brm
