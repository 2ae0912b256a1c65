// Frame view: the parts of an AX.25 frame located in one pass over its header.
#include "ax25/frame_view.h"

#include "ax25/ax25.h"

namespace {

constexpr unsigned char EXTENSION_BIT = 0x01;   // in an SSID byte: last address field
constexpr unsigned char REPEATED_BIT = 0x80;    // in a digipeater's SSID byte: has been repeated
constexpr int FIRST_DIGIPEATER = 14;            // offset of the first digipeater field

}  // namespace

void frame_view_of(const unsigned char *frame, int length, int port, frame_view *view) {
    if (length < 0) length = 0;
    view->length = length;
    view->port = port & 0x0F;
    view->digipeaters = 0;
    view->repeated = 0;
    // The walk of frame_kind_of, in place, over a header whose missing bytes are 0.
    const auto header = [frame, length](int i) -> unsigned char { return i < length ? frame[i] : 0; };
    int p = FIRST_DIGIPEATER;
    if (!(header(13) & EXTENSION_BIT)) {
        while (p < FIRST_DIGIPEATER + AX25_MAX_DIGIPEATERS * AX25_FIELD_BYTES) {
            p += AX25_FIELD_BYTES;
            const unsigned char ssid = header(p - 1);
            if (p <= length) {
                if (ssid & REPEATED_BIT) view->repeated |= 1u << view->digipeaters;
                ++view->digipeaters;
            }
            if (ssid & EXTENSION_BIT) break;
        }
    }
    view->control_offset = p;
    view->kind = frame_kind_of_control(header(p));
    view->control = p < length ? frame[p] : -1;
    view->pid = -1;
    int info = p + 1;
    if (view->control >= 0 && (view->kind == I || view->kind == UI)) {
        if (p + 1 < length) view->pid = frame[p + 1];
        info = p + 2;
    }
    if (info > length) info = length;
    view->info_offset = info;
    view->info_length = length - info;
}

char *frame_digipeater_text(const unsigned char *frame, int index, char *out) {
    return decode_callsign(frame + FIRST_DIGIPEATER + AX25_FIELD_BYTES * index, out);
}

int frame_hops(const frame_view &view) {
    int n = 0;
    for (unsigned bits = view.repeated; bits != 0; bits &= bits - 1) ++n;
    return n;
}

int frame_heard_index(const frame_view &view) {
    for (int i = view.digipeaters - 1; i >= 0; --i)
        if (view.repeated & (1u << i)) return i;
    return -1;
}
