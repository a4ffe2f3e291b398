// vision-ocr: reads request frames on standard input and answers each with
// one JSON line of recognised lines on standard output.

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/process.h"
#include "ocr-helper/helper.h"
#include "ocr-helper/protocol.h"

int main(int argc, char** argv) {
  ocr_helper::ensure_single_openmp_thread();
  // Many threads read side by side; with an allocation arena each, freed
  // memory stays spread over arenas and the helper grows frame by frame
  // (545 MiB against 425 MiB over the accuracy corpus).
  ::mallopt(M_ARENA_MAX, 2);
  ::unsetenv("VISION_OCR_RESTARTED");
  // A client that went away shows as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);

  // Replies get a private copy of standard output, and standard output
  // itself becomes standard error: whatever a library prints can then never
  // end up between two reply lines.
  const int reply_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (reply_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "vision-ocr: cannot set up standard output: %s\n", std::strerror(errno));
    return 1;
  }

  bool debug_geometry = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--debug-geometry") == 0) debug_geometry = true;
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--geometry-self-test") == 0) return ocr_helper::geometry_self_test(argv[i + 1]);
  }
  // The origin and licences of the models carried inside the helper.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--notice") == 0) {
      const auto notice = ocr_helper::embedded_models().notice;
      return common::write_all(reply_fd, notice.data(), notice.size()) ? 0 : 1;
    }
  }

  ocr_helper::Readers readers = ocr_helper::make_readers(ocr_helper::embedded_models());
  ocr_helper::Diagnostics diagnostics(debug_geometry ? STDERR_FILENO : -1);
  std::uint64_t frame_number = 0;
  // A developer's record of what the client asked (dump_frame).
  const char* dump = std::getenv("QV_OCR_DUMP");
  ocr_helper::Frame frame;
  for (;;) {
    const ocr_helper::FrameRead read = ocr_helper::read_frame(STDIN_FILENO, frame);
    switch (read.outcome) {
      case ocr_helper::ReadOutcome::End:
        // Models still loading on their threads need not finish first.
        std::_Exit(0);
      case ocr_helper::ReadOutcome::Oversized:
        std::fprintf(stderr, "vision-ocr: refusing a frame of %u x %u pixels (at most %u on either side)\n",
                     read.width, read.height, ocr_helper::kMaxFrameSide);
        std::_Exit(2);
      case ocr_helper::ReadOutcome::CutShort:  // the client died or broke off mid-frame
      case ocr_helper::ReadOutcome::Failed:
        std::fprintf(stderr, "vision-ocr: %s\n", read.error.c_str());
        std::_Exit(2);
      case ocr_helper::ReadOutcome::Frame:
        break;
    }
    // A pass's allowance is for reading: models still loading at start are
    // waited for before it begins.
    (void)readers.tesseract->wait_ready();
    diagnostics.set_frame(++frame_number);
    if (dump != nullptr && *dump != '\0' && !ocr_helper::dump_frame(frame, dump, frame_number)) {
      std::fprintf(stderr, "vision-ocr: cannot write frame %llu into %s\n", static_cast<unsigned long long>(frame_number), dump);
    }
    const auto lines = ocr_helper::recognize_frame(frame, readers, diagnostics);
    if (!ocr_helper::write_reply(reply_fd, ocr_helper::encode_reply(lines))) std::_Exit(0);
    // The frame's buffers go back to the system between frames.
    ::malloc_trim(0);
  }
}
