// The rules dialogue on a pseudo-terminal: keys taken at once without echo,
// an escape sequence as one bell, and the terminal's settings restored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/rules_dialogue.h"

namespace {

using e2e::frames_from;
using e2e::question;

TEST(RulesDialogue, DialogueOnATerminal) {
    e2e::temp_dir dir;
    std::vector<std::string> frames = frames_from({{"N0CALL-7", "APRS"}, {"W1AW", "BEACON"}, {"N0CALL-7", "APRS"},
                                                   {"KB1XYZ", "APRS"}, {"N0CALL-7", "APRS"}});
    std::string input;
    for (const std::string &f : frames) input += e2e::kiss_frame(f);
    e2e::write_file(dir.file("in.kiss"), input);
    e2e::write_file(dir.file("f"), "ask .* .*\n");

    e2e::pty_session s;
    ASSERT_TRUE(s.start({"in.kiss", "out.kiss", "f"}, dir.path));
    // The settings before the program ran: read later, they could already be the program's own.
    termios before = s.initial_attrs();
    ASSERT_TRUE(s.wait_for(question("N0CALL-7", "APRS"))) << s.screen();
    size_t at = s.mark();
    s.send("k");  // one key, no Enter
    ASSERT_TRUE(s.wait_for(question("W1AW", "BEACON"), 5000, at)) << s.screen();
    EXPECT_EQ(s.screen().substr(at, 6), "Keep\r\n") << "the key is taken at once and not echoed";
    at = s.mark();
    s.send("\x1B[A");  // an arrow key: one bell, the question stays open
    ASSERT_TRUE(s.wait_for("\a", 5000, at));
    EXPECT_EQ(s.quiet(300), "");
    at = s.mark();
    s.send("D");
    ASSERT_TRUE(s.wait_for(question("KB1XYZ", "APRS"), 5000, at)) << s.screen();
    EXPECT_EQ(s.screen().substr(at, 9), "Discard\r\n");
    at = s.mark();
    s.send("q");
    e2e::run_result r = s.finish();
    EXPECT_EQ(r.exit_code, 0);
    // Standard error is the terminal too: the summary follows the echo (the
    // fourth frame, asked about, is read but neither kept nor discarded).
    EXPECT_EQ(r.out.substr(at), "Quit\r\n4 frames: 2 kept, 1 discarded, 0 skipped, 3 questions\r\n");
    EXPECT_TRUE(e2e::same_attrs(before, s.attrs())) << "terminal settings restored";
    EXPECT_EQ(e2e::hex(e2e::read_file(dir.file("out.kiss"))), e2e::hex(e2e::kiss_stream({frames[0], frames[2]})));
}

}  // namespace
