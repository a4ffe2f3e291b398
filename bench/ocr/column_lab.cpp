// A developer's bench for the columns of vertical writing: every column of
// the corpus's vertical frames is found by the learned detector and laid out
// as the helper lays it out (column_items), then read by the DB recogniser
// and by the given Tesseract models; prints the character error rate of each
// reader per style (flat / busy backgrounds), and of the most confident
// reading, so that a change to how columns are cut and cleaned can be judged
// column by column without the rest of the helper.
//
//   ocr_column_lab [--script NAME] [--models jpn,chi_tra] [--seed N] [--held-out] [--dump FOLDER] [--verbose]

#include <tesseract/baseapi.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/unicode.h"
#include "corpus.h"
#include "integration/ocr/support.h"
#include "ocr-helper/columns.h"
#include "ocr-helper/db_recognizer.h"
#include "ocr-helper/line_items.h"
#include "ocr-helper/models/embedded.h"
#include "ocr-helper/tesseract_recognizer.h"
#include "ocr-helper/text_detector.h"

namespace {

// Turns a one-channel or a BGR picture into the RGBA Frame that corpus::save_png takes. A colour
// picture is not copied: `bgr` then shares its pixels with the argument, so nothing here may write
// into it.
void save_grey(const cv::Mat& grey, const std::filesystem::path& path) {
  cv::Mat bgr;
  if (grey.channels() == 1) {
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  } else {
    bgr = grey;
  }
  ocr_helper::Frame f{std::uint32_t(bgr.cols), std::uint32_t(bgr.rows), {}};
  // The product is taken in size_t, so width * height * 4 cannot overflow 32 bits.
  f.rgba.resize(std::size_t(f.width) * f.height * 4);
  for (int y = 0; y < bgr.rows; ++y) {
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3b c = bgr.at<cv::Vec3b>(y, x);
      std::uint8_t* p = &f.rgba[(std::size_t(y) * f.width + x) * 4];
      // OpenCV keeps blue first and Frame keeps red first, hence the swap of channels 0 and 2;
      // alpha is set to opaque.
      p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 255;
    }
  }
  corpus::save_png(f, path);
}

// One drawn column with its true text and the detected item matched to it. Readings refer to a job
// by its index, so the list must keep its order and length once the readers start; the threads
// only read it.
struct Job {
  corpus::Style style;
  corpus::Background background;
  int size = 0;
  std::string truth;
  std::string name;
  ocr_helper::Item item;  // empty db_input: no column found
};

// The default, empty text at confidence 0, stands for "this reader gave nothing" and is scored
// like any other reading.
struct Reading {
  std::string text;
  float confidence = 0;
};

}  // namespace

// Runs in fixed stages: collect the jobs, dump their pictures, read them in threads, derive the
// combined readers, print the tallies. Returns 2 for a bad command line and 1 when the detector
// cannot be made.
int main(int argc, char** argv) {
  std::string only = "vertical", dump;
  std::vector<std::string> models{"jpn", "chi_tra"};
  corpus::Options options;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that takes a value needs a further argument; a trailing "--script" fails this test
    // and ends in the usage message.
    if (arg == "--script" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--models" && i + 1 < argc) {
      models = corpus::split_list(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      options.seed = std::stoull(argv[++i]);
    } else if (arg == "--held-out") {
      options.held_out = true;
    } else if (arg == "--dump" && i + 1 < argc) {
      dump = argv[++i];
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      std::fprintf(stderr, "usage: %s [--script NAME] [--models a,b] [--seed N] [--held-out] [--dump DIR] [--verbose]\n",
                   argv[0]);
      return 2;
    }
  }
  const ocr_helper::EmbeddedModels& embedded = ocr_helper::embedded_models();
  auto detector = ocr_helper::TextDetector::create(embedded.detector);
  if (!detector.ok()) {
    std::fprintf(stderr, "%s\n", detector.error().message().c_str());
    return 1;
  }
  std::vector<Job> jobs;
  for (corpus::Script script : corpus::kScripts) {
    // Compares only the beginning of the name, so the default "vertical" picks both "vertical
    // Japanese" and "vertical Chinese".
    if (corpus::name(script).substr(0, only.size()) != only) continue;
    for (corpus::Style style : corpus::kStyles) {
      for (corpus::Background background : corpus::kBackgrounds) {
        const corpus::Sample sample = corpus::make_sample(script, style, background, options);
        auto boxes = detector->detect(sample.frame);
        // A frame whose detection fails adds no jobs, so its columns do not appear in the "not
        // found" count either.
        if (!boxes.ok()) continue;
        std::vector<ocr_helper::Item> items;
        for (const ocr_helper::Rect& box : ocr_helper::arrange_boxes(*boxes).columns) {
          for (ocr_helper::Item& item : ocr_helper::column_items(sample.frame, box)) items.push_back(std::move(item));
        }
        // A drawn column gets its job even when no item matches, so a lost column costs the
        // readers its whole text instead of vanishing from the rate.
        for (const corpus::Placed& placed : sample.lines) {
          Job job;
          job.style = style, job.background = background, job.truth = placed.text, job.size = placed.size_px;
          // The column whose centre lies in the drawn column, the tallest of them.
          for (const ocr_helper::Item& item : items) {
            // An empty db_input means that nothing is matched yet, so the first fitting item is
            // taken whatever its height; after that only a strictly taller one replaces it.
            if (ocr_helper::contains(ocr_helper::inset(placed.area, -2, -2), item.box.mid_x(), item.box.mid_y()) &&
                (job.item.db_input.empty() || item.box.height > job.item.box.height)) {
              job.item = item;
            }
          }
          // jobs.size() is read before the push, and a vertical frame has 8 columns, so the last
          // number runs from 0 to 7 within the frame and tells the two columns of one size apart.
          // An example is "vertical_Japanese-dark_on_light-flat-14-0".
          job.name = std::string(corpus::name(script)) + "-" + std::string(corpus::name(style)) + "-" +
                     std::string(corpus::name(background)) + "-" + std::to_string(placed.size_px) + "-" +
                     std::to_string(jobs.size() % 8);
          std::replace(job.name.begin(), job.name.end(), ' ', '_');
          jobs.push_back(std::move(job));
        }
      }
    }
  }
  if (!dump.empty()) {
    std::filesystem::create_directories(dump);
    for (const Job& job : jobs) {
      if (job.item.db_input.empty()) continue;
      save_grey(job.item.clean, std::filesystem::path(dump) / (job.name + ".png"));
      if (!job.item.plain.empty()) save_grey(job.item.plain, std::filesystem::path(dump) / (job.name + "-plain.png"));
    }
  }

  // Readers: the DB recogniser, then each Tesseract model in single-line
  // mode, each on the mask's row ("clean") and on the grey's ("plain").
  std::vector<std::string> readers;
  // The order of this list is the index into `readings`. With jpn and chi_tra it is db-clean,
  // jpn-clean, chi_tra-clean, db-plain, jpn-plain, chi_tra-plain, so per_picture is 3 and chi_tra
  // on the plain picture is 1 * 3 + 1 + 1 = 5.
  for (const char* picture : {"clean", "plain"}) {
    readers.push_back(std::string("db-") + picture);
    for (const auto& m : models) readers.push_back(m + "-" + picture);
  }
  const std::size_t per_picture = models.size() + 1;
  // Sized in full before the threads start. Each job index goes to one thread, which writes only
  // that column of the table, so no lock is needed.
  std::vector<std::vector<Reading>> readings(readers.size(), std::vector<Reading>(jobs.size()));
  std::atomic<std::size_t> next{0};
  // Each thread builds its own recogniser and Tesseract engines, because an engine holds the
  // current picture and its result between calls.
  auto work = [&] {
    const std::string_view characters(reinterpret_cast<const char*>(embedded.characters.data()), embedded.characters.size());
    auto db = ocr_helper::DbRecognizer::create(embedded.recognizer, characters);
    if (!db.ok()) std::exit(1);
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> apis;
    for (const auto& m : models) {
      auto api = std::make_unique<tesseract::TessBaseAPI>();
      // Switches the word dictionaries off. Tesseract loads them during Init, so the settings have
      // to be passed to it; setting them afterwards would be too late.
      std::vector<std::string> vars{"load_system_dawg", "load_freq_dawg"}, values{"0", "0"};
      if (api->Init(nullptr, m.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &vars, &values, false) != 0) {
        std::fprintf(stderr, "cannot load %s\n", m.c_str());
        std::exit(1);
      }
      apis.push_back(std::move(api));
    }
    // The shared counter hands out the jobs, so a thread that meets short columns simply takes
    // more of them.
    for (std::size_t k = next++; k < jobs.size(); k = next++) {
      const ocr_helper::Item& item = jobs[k].item;
      if (item.db_input.empty()) continue;
      for (std::size_t p = 0; p < 2; ++p) {
        const cv::Mat& picture = p == 0 ? item.clean : item.plain;
        // An item may lack one of its pictures; the slots of that picture then keep the empty
        // default reading.
        if (picture.empty()) continue;
        cv::Mat bgr;
        cv::cvtColor(picture, bgr, cv::COLOR_GRAY2BGR);
        if (auto r = db->read({bgr}); r.ok()) {
          readings[p * per_picture][k] = {std::string(common::unicode::trim((*r)[0].text)), (*r)[0].confidence};
        }
        for (std::size_t m = 0; m < apis.size(); ++m) {
          auto& api = *apis[m];
          api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
          // One byte per pixel, with the matrix's own row step, since the rows of a cv::Mat may be
          // padded or part of a wider picture.
          api.SetImage(picture.data, picture.cols, picture.rows, 1, int(picture.step));
          // Has to follow SetImage, which begins a new picture; raw pixels carry no resolution of
          // their own.
          api.SetSourceResolution(96);
          // Tesseract hands over an array made with new[], which the caller must free, and it may
          // be null.
          std::unique_ptr<char[]> text(api.GetUTF8Text());
          Reading reading{text ? ocr_helper::clean_text(text.get()) : "", 0};
          // Tesseract's 0 to 100 is brought to 0 to 1 for the comparisons below. Text that is
          // empty after cleaning gets 0, so that it cannot win by confidence.
          reading.confidence = reading.text.empty() ? 0.0f : api.MeanTextConf() / 100.0f;
          readings[p * per_picture + m + 1][k] = reading;
          api.Clear();
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();

  // Per reader, the more confident of its two pictures.
  for (std::size_t r = 0; r < per_picture; ++r) {
    // On equal confidence the clean picture's reading stays.
    std::vector<Reading> either(jobs.size());
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      either[k] = readings[r][k].confidence >= readings[r + per_picture][k].confidence ? readings[r][k]
                                                                                      : readings[r + per_picture][k];
    }
    // Cuts at the last dash, so "chi_tra-clean" becomes "chi_tra-either" and dashes inside a
    // model's name survive.
    readers.push_back(readers[r].substr(0, readers[r].rfind('-')) + "-either");
    readings.push_back(std::move(either));
  }
  // The most confident reading of each column, and the best one could pick.
  readers.push_back("best");
  readers.push_back("oracle");
  std::vector<Reading> best(jobs.size()), oracle(jobs.size());
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    std::size_t oracle_errors = SIZE_MAX;
    for (std::size_t r = 0; r + 2 < readers.size(); ++r) {
      // Strictly greater, so the earlier reader keeps a tie, and a column that nobody read stays
      // empty at confidence 0.
      if (readings[r][k].confidence > best[k].confidence) best[k] = readings[r][k];
      const std::size_t e =
          ocr_test::edit_distance(corpus::comparable(jobs[k].truth), corpus::comparable(readings[r][k].text));
      // The oracle picks by the true text, so it shows the limit of what a better choice among
      // these readings could reach.
      if (e < oracle_errors) oracle_errors = e, oracle[k] = readings[r][k];
    }
  }
  readings.push_back(best);
  readings.push_back(oracle);

  std::size_t missing = 0;
  for (const Job& job : jobs) missing += job.item.db_input.empty() ? 1 : 0;
  std::printf("%zu columns, %zu not found\n", jobs.size(), missing);
  for (std::size_t r = 0; r < readers.size(); ++r) {
    // The rates pool errors and characters before dividing, so long columns weigh more: 3 errors
    // in 8 characters and 0 in 5 give 3 / 13 = 0.23, not the mean of the two rates.
    std::map<std::pair<int, bool>, std::pair<std::size_t, std::size_t>> tally;  // (style, busy) -> errors, characters
    std::map<int, std::pair<std::size_t, std::size_t>> by_size;
    std::size_t errors_all = 0, chars_all = 0;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      const auto want = corpus::comparable(jobs[k].truth);
      const auto got = corpus::comparable(readings[r][k].text);
      const std::size_t e = ocr_test::edit_distance(want, got);
      auto& t = tally[{int(jobs[k].style), jobs[k].background != corpus::Background::Flat}];
      t.first += e, t.second += want.size();
      by_size[jobs[k].size].first += e, by_size[jobs[k].size].second += want.size();
      errors_all += e, chars_all += want.size();
      if (verbose && e > 0) {
        std::printf("  %-7s %-40s %.2f %s | %s\n", readers[r].c_str(), jobs[k].name.c_str(), readings[r][k].confidence,
                    jobs[k].truth.c_str(), readings[r][k].text.c_str());
      }
    }
    std::printf("%-8s|", readers[r].c_str());
    for (corpus::Style style : corpus::kStyles) {
      // A style without jobs is created here as a zero pair, and the test on its character count
      // prints 0.00 instead of dividing by zero.
      const auto& f = tally[{int(style), false}];
      const auto& b = tally[{int(style), true}];
      std::printf(" %.2f / %.2f |", f.second ? double(f.first) / f.second : 0.0, b.second ? double(b.first) / b.second : 0.0);
    }
    std::printf(" all %.3f |", chars_all ? double(errors_all) / chars_all : 0.0);
    for (const auto& [size, t] : by_size) std::printf(" %dpx %.2f", size, t.second ? double(t.first) / t.second : 0.0);
    std::printf("\n");
  }
  return 0;
}
