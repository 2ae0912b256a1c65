// Survey of an input: the KISS, capture or monitor text reader over blocks of the file.
#include "survey/survey.h"

#include <cstdlib>
#include <cstring>

#include "capture/capture.h"
#include "kiss/kiss.h"
#include "platform/files.h"
#include "platform/progress.h"
#include "platform/signals.h"
#include "textlog/textlog.h"

constexpr std::size_t SURVEY_READ_BYTES = 1 << 18;  // bytes read at a time
constexpr int SURVEY_TEXT = INPUT_PCAPNG + 1;       // an input of monitor text

struct survey_input {
    std::FILE *file;
    int format;                 // a capture_input, or SURVEY_TEXT
    kiss_reader reader;
    capture_reader *capture;    // for a capture
    textlog_reader *text;       // for monitor text
    long long consumed;         // bytes fed to the capture reader
    bool ended;                 // the input has given its last block
    bool progress;
    unsigned long long frames;
    unsigned long long skipped;
    int read_failed;
    capture_stamp stamp;
    unsigned char frame[KISS_LIMIT_MOST];
    unsigned char block[SURVEY_READ_BYTES];
};

namespace {

// read_block: the next bytes of the file into the block; 0 at the end or on a read error (noted). A caught signal ends the process here.
std::size_t read_block(survey_input *in) {
    for (;;) {
        if (const int sig = signals_caught()) {
            progress_end();
            signals_catch_end();
            signals_die(sig);
        }
        const long long got = file_read(in->file, in->block, sizeof in->block);
        if (got == FILE_READ_INTERRUPTED) continue;
        if (got > 0) return static_cast<std::size_t>(got);
        if (got == FILE_READ_ERROR) in->read_failed = 1;
        return 0;
    }
}

// feed: hands the reader the len bytes at the start of the block; len 0 ends the input.
void feed(survey_input *in, std::size_t len) {
    if (len == 0) in->ended = true;
    if (in->format == INPUT_KISS) {
        if (len > 0)
            kiss_reader_feed(&in->reader, in->block, len);
        else
            kiss_reader_end(&in->reader, in->read_failed ? KISS_READ_ERROR : KISS_AT_END);
        return;
    }
    if (in->format == SURVEY_TEXT) {
        if (len > 0)
            textlog_reader_feed(in->text, in->block, len);
        else
            textlog_reader_end(in->text);
        return;
    }
    in->consumed += static_cast<long long>(len);
    capture_reader_feed(in->capture, in->block, len, len == 0);
}

// position: bytes of input taken so far.
long long position(const survey_input *in) {
    if (in->format == SURVEY_TEXT) return in->text->position;
    return in->format == INPUT_KISS ? kiss_reader_position(&in->reader) : in->consumed;
}

// report: the message for a damaged frame passed over.
void report(survey_input *in, const char *format, long long offset) {
    ++in->skipped;
    progress_clear();
    std::fprintf(stderr, format, offset);
    std::fputc('\n', stderr);
}

// report_skip: the message for a frame the KISS reader passed over (a kiss_is_skip result), as the scan words it.
void report_skip(survey_input *in, int why, long long offset, unsigned char command) {
    ++in->skipped;
    progress_clear();
    char text[160];
    kiss_skip_text(text, sizeof text, why, offset, command, in->reader.max_frame);
    std::fputs(text, stderr);
}

// kiss_skip_of: the KISS reader's skip that a capture problem about a frame is worded as; 0 for the others.
int kiss_skip_of(int problem) {
    switch (problem) {
    case CAPTURE_TOO_LONG: return KISS_TOO_LONG;
    case CAPTURE_TOO_SHORT: return KISS_TOO_SHORT;
    case CAPTURE_NOT_DATA: return KISS_NOT_DATA;
    default: return 0;
    }
}

}  // namespace

std::int64_t survey_stamp_us(std::int64_t seconds, std::uint32_t microseconds) {
    constexpr std::int64_t most = (1LL << 62) / 1000000;
    if (seconds > most) seconds = most;
    if (seconds < -most) seconds = -most;
    return seconds * 1000000 + static_cast<std::int64_t>(microseconds % 1000000);
}

survey_input *survey_open(std::FILE *file, const unsigned char *prefix, std::size_t n, int max_frame) {
    survey_input *in = static_cast<survey_input *>(std::malloc(sizeof(survey_input)));
    if (in == nullptr) return nullptr;
    in->file = file;
    in->capture = nullptr;
    in->text = nullptr;
    in->consumed = 0;
    in->ended = false;
    in->frames = in->skipped = 0;
    in->read_failed = 0;
    in->stamp = capture_stamp{0, 0, false};
    kiss_reader_init(&in->reader);
    kiss_reader_limit(&in->reader, max_frame);
    signals_catch_begin();
    in->progress = progress_begin(file) != 0;
    // The first bytes tell the format: those handed over, and more up to what telling needs.
    std::size_t have = n < sizeof in->block ? n : sizeof in->block;
    if (have > 0) std::memcpy(in->block, prefix, have);
    while (have < CAPTURE_DETECT_BYTES && !in->ended) {
        const long long got = file_read(file, in->block + have, sizeof in->block - have);
        if (got == FILE_READ_INTERRUPTED) continue;
        if (got > 0) {
            have += static_cast<std::size_t>(got);
        } else {
            if (got == FILE_READ_ERROR) in->read_failed = 1;
            in->ended = true;
        }
    }
    in->format = capture_detect(in->block, have);
    int text = in->format == INPUT_KISS ? textlog_detect(in->block, have, in->ended) : 0;
    while (text < 0) {
        const long long got = file_read(file, in->block + have, sizeof in->block - have);
        if (got == FILE_READ_INTERRUPTED) continue;
        if (got > 0) {
            have += static_cast<std::size_t>(got);
        } else {
            if (got == FILE_READ_ERROR) in->read_failed = 1;
            in->ended = true;
        }
        text = textlog_detect(in->block, have, in->ended);
    }
    if (text == 1) {
        in->text = static_cast<textlog_reader *>(std::malloc(sizeof(textlog_reader)));
        if (in->text == nullptr) {
            std::free(in);
            return nullptr;
        }
        textlog_reader_init(in->text, in->reader.max_frame);
        in->format = SURVEY_TEXT;
        if (have > 0) textlog_reader_feed(in->text, in->block, have);
        if (in->ended) textlog_reader_end(in->text);
    } else if (in->format != INPUT_KISS) {
        in->capture = static_cast<capture_reader *>(std::malloc(sizeof(capture_reader)));
        if (in->capture == nullptr) {
            std::free(in);
            return nullptr;
        }
        capture_reader_init(in->capture);
        capture_reader_limit(in->capture, in->reader.max_frame);
        in->consumed = static_cast<long long>(have);
        capture_reader_feed(in->capture, in->block, have, in->ended);
    } else {
        if (have > 0) kiss_reader_feed(&in->reader, in->block, have);
        if (in->ended) kiss_reader_end(&in->reader, in->read_failed ? KISS_READ_ERROR : KISS_AT_END);
    }
    return in;
}

bool survey_next(survey_input *in, survey_frame *frame) {
    for (;;) {
        int n;
        if (in->format == INPUT_KISS) {
            n = kiss_reader_next(&in->reader, in->frame);
            if (kiss_is_skip(n)) {
                report_skip(in, n, in->reader.skip_offset, in->reader.command);
                continue;
            }
            if (n == KISS_NEED_MORE) {
                feed(in, read_block(in));
                continue;
            }
            if (n == KISS_END) return false;
            in->stamp.present = false;
        } else if (in->format == SURVEY_TEXT) {
            n = textlog_reader_next(in->text, in->frame);
            if (n == TEXTLOG_NEED_MORE) {
                const std::size_t got = read_block(in);
                if (got == 0 && in->read_failed) return false;  // a read error ends the text where it stands
                feed(in, got);
                continue;
            }
            if (n == TEXTLOG_END) return false;
            if (n < 0) {
                ++in->skipped;
                progress_clear();
                char text[160];
                textlog_report(text, sizeof text, n, in->text->line_number, &in->text->line, in->reader.max_frame);
                std::fprintf(stderr, "%s\n", text);
                continue;
            }
            in->stamp = in->text->line.stamp;
        } else {
            n = capture_reader_next(in->capture, in->frame, &in->stamp);
            if (n == CAPTURE_NEED_MORE) {
                const std::size_t got = read_block(in);
                if (got == 0 && in->read_failed) {
                    // A read error ends a capture where it stands, as it ends a scan.
                    in->format = INPUT_KISS;
                    kiss_reader_end(&in->reader, KISS_READ_ERROR);
                    in->reader.state = KISS_FINISHED;
                    continue;
                }
                feed(in, got);
                continue;
            }
            if (n == CAPTURE_END) return false;
            if (const int why = kiss_skip_of(n)) {
                report_skip(in, why, capture_reader_problem_offset(in->capture), in->capture->command);
                continue;
            }
            if (n < 0) {
                if (const char *text = capture_problem_text(n)) report(in, text, capture_reader_problem_offset(in->capture));
                continue;
            }
        }
        if ((++in->frames & 1023u) == 0 && in->progress) progress_update(position(in));
        frame->bytes = in->frame;
        frame->length = n;
        frame->port = in->format == SURVEY_TEXT ? in->text->line.port
                      : (in->format == INPUT_KISS ? in->reader.command : in->capture->command) >> 4;
        frame->timed = in->stamp.present;
        frame->us = in->stamp.present ? survey_stamp_us(in->stamp.seconds, in->stamp.microseconds) : 0;
        return true;
    }
}

survey_counts survey_counts_of(const survey_input *in) {
    return survey_counts{in->frames, in->skipped, in->read_failed, in->format};
}

void survey_close(survey_input *in) {
    progress_end();
    signals_catch_end();
    if (const int sig = signals_caught()) signals_die(sig);
    std::free(in->capture);
    std::free(in->text);
    std::free(in);
}
