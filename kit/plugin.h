// What a Bot plugin gets from the kit, and what it owes it. The host contract fixes how a plugin is
// asked and how it answers (the dispatch, the query lookup, the node password gate, the header
// blocks): that is the kit's, in kit/main.cpp, the same in every plugin made from this one, so that
// a fix to it reaches them all by a clean merge. A plugin's own file, src/plugin_NAME.cpp, includes
// this header first and says only what is its own; kit/main.cpp reads that file and answers the
// host with what it says.
//
// What the plugin's file defines (the kit's own plugin, from which forks are made, shows each):
//
//   PLUGIN_DESCRIPTION   the one line by which the host lists it, a string literal
//   PLUGIN_VERSION       its version, a string literal ("1.4.0"); the build reads it for releases
//   actions[]            its JSON actions, as { "name", writer }: the dispatch and the list of the
//                        actions it supports both come from this one table. The first row answers
//                        a JSON request that names no action (format=json).
//   page_pieces[]        its page: texts sent whole, in order, after the HTML header block
//
// What it gets here, beside the platform layer (platform/platform.h: write_text, write_decimal,
// the node's facts, PLUGIN_NAME):
//
//   get_query_val(query, key, out, capacity)   one query parameter, decoded, cut to the buffer
//   json_str(text)                             a JSON string literal, escaped, in UTF-8
//
// A writer answers with one line of compact JSON that opens with "ok", ended by a line feed,
// writing every text that came with the request through json_str. The JSON header block is
// written before it, and the answer leaves when it returns. An answer longer than 1 KiB is made
// again with room for all of it (platform.h's first_buffer): its writer is called twice, and
// writes the same answer each time.

#pragma once

#include "platform.h"

/* ==== What a plugin declares ==== */

// One JSON action: the value of `action` that asks for it, and the writer of its answer, given the
// raw query string (never null). A name is what a request sends as it is: 1 to 63 letters, digits,
// '-', '_' or '.', so that it needs no escape in a URL or in JSON.
struct plugin_action {
    std::string_view name;
    void (*answer)(const char *query);
};

// One piece of the page. The host shows the page inside its own with embed=1 in the query; a piece
// marked unless_embedded (the plugin's own way back to the host's front page) is left out then.
enum page_piece_shown { always, unless_embedded };

struct page_piece {
    std::string_view text;
    page_piece_shown shown = always;
};

/* ==== Query parameter lookup ==== */
// The query string is never decoded as a whole: each lookup scans it afresh from the start, finds
// the first parameter with the key, and decodes only that value, into the caller's fixed buffer.

static int hex_digit_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XX and '+' in place. Decoded bytes are not looked at again, and a '%' without two hex
// digits after it stays as it is. A decoded NUL ends the value for every later use.
static void decode_query_value(char *value)
{
    const char *in = value;
    char *out = value;
    while (*in) {
        int high, low;
        if (in[0] == '%' && (high = hex_digit_value(in[1])) >= 0 &&
            (low = hex_digit_value(in[2])) >= 0) {
            *out++ = static_cast<char>(high << 4 | low);
            in += 3;
        } else {
            *out++ = *in == '+' ? ' ' : *in;
            in++;
        }
    }
    *out = '\0';
}

// Finds the first parameter named `key` in the raw query string (parameters are separated by '&'
// only) and leaves its decoded value in `out`. At most capacity - 1 raw bytes are copied before
// decoding, so a longer value is cut, never rejected. Returns 1 when the parameter is present, even
// with an empty value, and 0 otherwise; `out` always ends up a NUL-terminated string.
static int get_query_val(const char *query, const char *key, char *out, size_t capacity)
{
    if (capacity == 0)
        return 0;
    out[0] = '\0';
    if (query == nullptr || query[0] == '\0')
        return 0;
    const size_t key_length = strlen(key);
    for (const char *segment = query;;) {
        if (strncmp(segment, key, key_length) == 0 && segment[key_length] == '=') {
            const char *value = segment + key_length + 1;
            size_t length = 0;
            while (length < capacity - 1 && value[length] != '\0' && value[length] != '&')
                length++;
            memcpy(out, value, length);
            out[length] = '\0';
            decode_query_value(out);
            return 1;
        }
        const char *separator = strchr(segment, '&');
        if (separator == nullptr || separator[1] == '\0')
            return 0;
        segment = separator + 1;
    }
}

/* ==== JSON string writer ==== */

// The length of the well-formed UTF-8 sequence that `text` opens with (2 to 4 bytes: its first
// byte is 0x80 or above), or 0 when it opens with an ill-formed one, whose maximal subpart (the
// lead byte and the continuation bytes that still fit it, 1 to 3 bytes) is then left in
// `*ill_formed`. `text` ends with a NUL, which no continuation byte matches.
static size_t utf8_sequence(const unsigned char *text, size_t *ill_formed)
{
    const unsigned char lead = text[0];
    size_t continuations;
    unsigned char lowest = 0x80, highest = 0xBF; // for the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        lowest = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        highest = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        lowest = lead == 0xF0 ? 0x90 : 0x80;  // no overlong forms
        highest = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        *ill_formed = 1;
        return 0;
    }
    for (size_t i = 1; i <= continuations; i++) {
        if (text[i] < lowest || text[i] > highest) {
            *ill_formed = i;
            return 0;
        }
        lowest = 0x80;
        highest = 0xBF;
    }
    return continuations + 1;
}

// How json_str takes each byte of a text: as it is, as its end, escaped, or as the lead byte of a
// UTF-8 sequence to check; a table, so that the common byte costs one look.
enum json_byte : unsigned char { as_is, text_end, escaped, sequence_lead };
struct json_byte_table {
    json_byte of[256];
};
constexpr json_byte_table json_bytes = [] {
    json_byte_table table{};
    for (unsigned c = 0; c < 256; c++)
        table.of[c] = c == 0                              ? text_end
                      : c < 0x20 || c == '"' || c == '\\' ? escaped
                      : c >= 0x80                         ? sequence_lead
                                                          : as_is;
    return table;
}();

// Writes `text` as one JSON string literal; nullptr becomes "". Only '"', '\\' and control bytes
// are escaped: '/', 0x7F and every well-formed UTF-8 sequence pass unchanged. A request may hold
// bytes that are not UTF-8 (a percent-encoded 0xFF, a value cut inside a character), and a JSON
// text is UTF-8: each maximal ill-formed subpart becomes one U+FFFD, as a browser decodes it.
static void json_str(const char *text)
{
    constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD
    write_text("\"");
    if (text == nullptr) {
        write_text("\"");
        return;
    }
    const char *plain = text, *p = text;
    for (;;) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const json_byte kind = json_bytes.of[c];
        if (kind == as_is) {
            p++;
            continue;
        }
        if (kind == text_end)
            break;
        if (kind == sequence_lead) {
            size_t ill_formed = 0;
            const size_t length =
                utf8_sequence(reinterpret_cast<const unsigned char *>(p), &ill_formed);
            if (length > 0) {
                p += length;
                continue;
            }
            write_text({plain, static_cast<size_t>(p - plain)});
            write_text(replacement);
            p += ill_formed;
            plain = p;
            continue;
        }
        write_text({plain, static_cast<size_t>(p - plain)});
        plain = ++p;
        switch (c) {
        case '"': write_text("\\\""); break;
        case '\\': write_text("\\\\"); break;
        case '\t': write_text("\\t"); break;
        case '\n': write_text("\\n"); break;
        case '\r': write_text("\\r"); break;
        default: {
            constexpr char hex[] = "0123456789abcdef";
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            write_text({escape, sizeof escape});
        }
        }
    }
    write_text({plain, static_cast<size_t>(p - plain)});
    write_text("\"");
}
