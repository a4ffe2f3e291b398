#pragma once
// One frame through the helper: the primary reading of every language, the
// vertical-text pass, and the reply line.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ocr-helper/budget.h"
#include "ocr-helper/combined_recognizer.h"
#include "ocr-helper/diagnostics.h"
#include "ocr-helper/geometry.h"
#include "ocr-helper/models/embedded.h"
#include "ocr-helper/primary.h"
#include "ocr-helper/recognizer.h"
#include "ocr-helper/tesseract_recognizer.h"
#include "ocr-helper/work_pool.h"

namespace ocr_helper {

// Everything that reads frames in the helper.
struct Readers {
  std::unique_ptr<WorkPool> pool;
  std::unique_ptr<TesseractRecognizer> tesseract;
  // Empty when the detector could not be loaded: Tesseract then reads alone.
  std::unique_ptr<PrimaryReader> primary;
  std::unique_ptr<CombinedRecognizer> combined;
  // The allowances of the two passes, and the one under way.
  PassBudgets budgets;
  std::unique_ptr<WorkBudget> budget = std::make_unique<WorkBudget>();
  // What reads the frame's columns in the vertical pass.
  Recognizer& fallback() { return combined ? static_cast<Recognizer&>(*combined) : *tesseract; }
};

// The final lines of one frame, each pass reading no more than its
// allowance of work (`readers.budgets`). `language` restricts the primary reading (the protocol
// never does; benchmarks and tests may). With a primary reader, it reads
// the frame and the fallback serves the vertical-text pass; without one,
// Tesseract does both (its own layout).
std::vector<Line> recognize_frame(const Frame& frame, Readers& readers, const Diagnostics& diagnostics,
                                  std::optional<Language> language = std::nullopt);

// DB recognisers that read lines side by side. Each holds about 55 MiB at
// the widest line; with three and the Latin model's twin the helper peaked
// at 472 MiB over the accuracy corpus, with two at 433 MiB. One: a second
// saves no CPU time, only wall time, and the helper's memory matters more.
inline constexpr std::size_t kDbRecognizers = 1;

// Loads the detector and Tesseract's Latin model (on threads of their own,
// returning at once for Tesseract); every other model loads when a frame
// first needs it. A model that does not load is reported on standard
// error; the helper then reads with what it has. `threads`: the size of
// the helper's pool (reading_threads_from_environment by default).
Readers make_readers(const EmbeddedModels& models, std::string tessdata = {}, std::size_t threads = 0);

// Tesseract is built with OpenMP, whose thread count is fixed when its
// runtime loads: without OMP_THREAD_LIMIT=1 in the environment at start,
// engines reading side by side spin against each other (a frame took 17 s
// instead of 0.9 s on a loaded machine). A process started without it starts
// itself again with it (same arguments); returns only when it is already set
// or the restart failed.
void ensure_single_openmp_thread();

// A picture file as an opaque RGBA frame; nothing when it cannot be read.
std::optional<Frame> load_picture(const std::string& path);

// Writes the frame into `folder` as <number>.png (five digits), to look at,
// and as <number>.frame, the request itself, to send to a helper again
// (QV_OCR_DUMP); false when either cannot be written.
bool dump_frame(const Frame& frame, const std::string& folder, std::uint64_t number);

// The developer self-test over the sample pictures of `folder`; returns the
// process's exit status.
int geometry_self_test(const std::string& folder);

}  // namespace ocr_helper
