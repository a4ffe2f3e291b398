// A developer's bench for the Tesseract side of the helper: every
// horizontal line of the corpus frames of one script is found by the
// learned detector, cleaned as the helper cleans it, and read by each given
// Tesseract model in each given page mode; prints the character error rate
// of every model and mode per style (flat / busy backgrounds), so that a
// change to the cleaning or a model can be judged line by line.
//
//   ocr_line_lab --script NAME [--models kor,Hangul] [--psm 7,13] [--seed N]
//                [--held-out] [--dump FOLDER] [--verbose]

#include <tesseract/baseapi.h>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/unicode.h"
#include "corpus.h"
#include "integration/ocr/support.h"
#include "ocr-helper/cleaning.h"
#include "ocr-helper/columns.h"
#include "ocr-helper/image_cv.h"
#include "ocr-helper/models/embedded.h"
#include "ocr-helper/tesseract_recognizer.h"
#include "ocr-helper/text_detector.h"

namespace {

// Ways of cleaning a crop, by name.
cv::Mat scaled_to(const cv::Mat& grey, const cv::Rect& line, double height, bool binary) {
  // The line box's height times kTextShare stands for the height of the text itself, so the text
  // comes out about `height` pixels tall. If that product is 16 and `height` is 48, the scale is
  // 3. The floor of 1.0 keeps an empty or very thin line from dividing by zero.
  const double scale = height / std::max(1.0, ocr_helper::kTextShare * line.height);
  cv::Mat scaled;
  // The whole crop is scaled, padding included. Cubic interpolation suits enlarging, while area
  // averaging keeps thin strokes from breaking up when shrinking.
  cv::resize(grey, scaled, cv::Size(), scale, scale, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
  // Resizing leaves in-between greys along the edges, so the threshold has to come after it: 127
  // and below turn black, 128 and above white.
  if (binary) cv::threshold(scaled, scaled, 127, 255, cv::THRESH_BINARY);
  cv::Mat out;
  // The margin is white whatever the picture's own ground is, and it keeps glyphs from touching
  // the image's edge.
  cv::copyMakeBorder(scaled, out, 10, 10, 10, 10, cv::BORDER_CONSTANT, cv::Scalar(255));
  return out;
}

// Uses no colour estimate, just greyscale that is inverted when the text seems to be light on
// dark. The result keeps its grey levels, as no threshold is applied.
cv::Mat plain(const cv::Mat& bgr, const cv::Rect& line, double height) {
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  // A line brighter than the crop as a whole suggests light text, and so does a crop that is dark
  // overall. With a crop mean of 60 and a line mean of 90 both tests hold, and inverting gives 195
  // and 165.
  if (cv::mean(grey)[0] < cv::mean(grey(line))[0] || cv::mean(grey)[0] < 100) grey = 255 - grey;
  return scaled_to(grey, line, height, false);
}

// Estimates the text's colour and turns the crop into a mask of it before scaling. `height` and
// `binary` are what the named cleanings vary.
cv::Mat masked(const cv::Mat& bgr, const cv::Rect& line, double height, bool binary) {
  double scale = height / std::max(1.0, ocr_helper::kTextShare * line.height);
  cv::Mat source = bgr;
  cv::Rect source_line = line;
  // Small text is enlarged before its colour is estimated, by 3 at most. scaled_to then works out
  // the rest from the enlarged line: a scale of 4 becomes 3 here and about 1.33 there. The resize
  // gives `source` its own pixels, so the caller's crop is not written to.
  if (scale > 1.5) {
    const double first = std::min(scale, 3.0);
    cv::resize(bgr, source, cv::Size(), first, first, cv::INTER_CUBIC);
    // Cutting to whole pixels can move the edges, and a rectangle that reaches outside the image
    // would make OpenCV throw when it is used as a region, hence the intersection.
    source_line = cv::Rect(int(line.x * first), int(line.y * first), int(line.width * first), int(line.height * first)) &
                  cv::Rect(0, 0, source.cols, source.rows);
  }
  cv::Mat grey;
  // Without a colour estimate the plain grey crop is used, and it is not inverted as plain() would
  // do.
  if (auto colour = ocr_helper::estimate_text_colour(source, source_line)) {
    grey = ocr_helper::text_mask(source, source_line, *colour);
  } else {
    cv::cvtColor(source, grey, cv::COLOR_BGR2GRAY);
  }
  return scaled_to(grey, source_line, height, binary);
}

// Maps a name from --clean to a cleaning. `bgr` is the padded crop and `line` the text's box
// inside it. The auto names look at the crop and then pick one of the other ways; an unknown name
// ends the program.
cv::Mat clean_by(const std::string& how, const cv::Mat& bgr, const cv::Rect& line) {
  if (how == "helper") return ocr_helper::clean_line(bgr, line);
  if (how == "soft") return masked(bgr, line, ocr_helper::kCleanTextHeight, false);
  if (how == "h48") return masked(bgr, line, 48, true);
  if (how == "h28") return masked(bgr, line, 28, true);
  if (how == "soft48") return masked(bgr, line, 48, false);
  if (how == "plain") return plain(bgr, line, ocr_helper::kCleanTextHeight);
  if (how == "plain48") return plain(bgr, line, 48);
  if (how == "automed") {
    cv::Mat med;
    cv::medianBlur(bgr, med, 3);
    cv::Mat diff;
    // What a 3 x 3 median changes is taken as noise. Only pixels outside the line count, since
    // thin strokes would also differ from their median. If the line fills the crop the mask is
    // empty and the mean is 0, which picks "helper".
    cv::absdiff(bgr, med, diff);
    cv::Mat outside(bgr.rows, bgr.cols, CV_8U, cv::Scalar(255));
    outside(line) = 0;
    const cv::Scalar m = cv::mean(diff, outside);
    const double noisiness = (m[0] + m[1] + m[2]) / 3;
    if (std::getenv("LAB_NOISE")) std::printf("noise %.1f\n", noisiness);
    // LAB_T replaces the limit of 12. Channel means of 9, 12 and 18 average 13, which is above 12
    // and so picks "med3".
    return clean_by(noisiness > std::atof(std::getenv("LAB_T") ? std::getenv("LAB_T") : "12") ? "med3" : "helper", bgr, line);
  }
  if (how == "med3" || how == "med5") {
    // Enlarged first as the helper does, then the median.
    double scale = ocr_helper::kCleanTextHeight / std::max(1.0, ocr_helper::kTextShare * line.height);
    cv::Mat source = bgr;
    cv::Rect source_line = line;
    const double first = scale > 1.5 ? std::min(scale, 3.0) : 1.0;
    if (first > 1) {
      cv::resize(bgr, source, cv::Size(), first, first, cv::INTER_CUBIC);
      source_line = cv::Rect(int(line.x * first), int(line.y * first), int(line.width * first), int(line.height * first)) &
                    cv::Rect(0, 0, source.cols, source.rows);
    }
    cv::Mat med;
    // The window is measured in enlarged pixels: after an enlargement by 3, a window of 3 covers
    // about one pixel of the original crop.
    cv::medianBlur(source, med, how == "med3" ? 3 : 5);
    cv::Mat grey;
    if (auto colour = ocr_helper::estimate_text_colour(med, source_line)) {
      grey = ocr_helper::text_mask(med, source_line, *colour);
    } else {
      cv::cvtColor(med, grey, cv::COLOR_BGR2GRAY);
    }
    return scaled_to(grey, source_line, ocr_helper::kCleanTextHeight, true);
  }
  if (how == "auto2") {
    auto c = ocr_helper::estimate_text_colour(bgr, line);
    bool plain_ok = false;
    if (c) {
      // The centres are in BGR order, so the first weight is the one for blue.
      auto grey = [](const cv::Vec3f& v) { return 0.114f * v[0] + 0.587f * v[1] + 0.299f * v[2]; };
      const float gt = grey(c->centres[std::size_t(c->text)]);
      int darker = 0, lighter = 0;
      float nearest = 1e9f;
      for (std::size_t k = 0; k < c->centres.size(); ++k) {
        if (int(k) == c->text) continue;
        const float g = grey(c->centres[k]);
        (g < gt ? darker : lighter)++;
        nearest = std::min(nearest, std::abs(g - gt));
      }
      // Plain grey is enough when the text is the darkest or the lightest colour found. Text at
      // 240 among 30 and 120 passes; text at 120 between 30 and 240 does not and goes to
      // clean_line.
      plain_ok = (darker == 0 || lighter == 0);
      (void)nearest;
    }
    if (plain_ok) return plain(bgr, line, ocr_helper::kCleanTextHeight);
    return ocr_helper::clean_line(bgr, line);
  }
  if (how == "auto") {
    auto c = ocr_helper::estimate_text_colour(bgr, line);
    // Colours enclosed by the text, which the LAB_COLOURS listing reports as outlined, are what
    // calls for the helper's cleaning here.
    if (!c || c->enclosed.empty()) return plain(bgr, line, ocr_helper::kCleanTextHeight);
    return ocr_helper::clean_line(bgr, line);
  }
  std::fprintf(stderr, "unknown cleaning %s\n", how.c_str());
  std::exit(2);
}

// One drawn line of the corpus. A line the detector missed still gets a job, with empty images, so
// that its whole text counts as errors.
struct Job {
  corpus::Style style;
  corpus::Background background;
  std::string truth;
  // The helper's own cleaning, kept for --dump whatever --clean asks for.
  cv::Mat clean;
  cv::Mat raw;  // BGR, the padded crop
  cv::Rect line;
  // In the order of `cleanings`, as Variant::cleaning indexes it; left empty for a missed line.
  std::vector<cv::Mat> cleaned;  // per cleaning
  std::string name;
};

}  // namespace

int main(int argc, char** argv) {
  std::string only, dump;
  std::vector<std::string> models{"kor"};
  // Tesseract's mode 7 takes the image as a single line of text.
  std::vector<int> modes{7};
  std::vector<std::string> cleanings{"helper"};
  corpus::Options options;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--script" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--models" && i + 1 < argc) {
      models = corpus::split_list(argv[++i]);
    } else if (arg == "--psm" && i + 1 < argc) {
      modes.clear();
      for (const auto& m : corpus::split_list(argv[++i])) modes.push_back(std::stoi(m));
    } else if (arg == "--clean" && i + 1 < argc) {
      cleanings = corpus::split_list(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      options.seed = std::stoull(argv[++i]);
    } else if (arg == "--held-out") {
      options.held_out = true;
    } else if (arg == "--dump" && i + 1 < argc) {
      dump = argv[++i];
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      std::fprintf(stderr, "usage: %s --script NAME [--models a,b] [--psm 7,13] [--seed N] [--held-out] [--dump DIR]\n",
                   argv[0]);
      return 2;
    }
  }
  auto detector = ocr_helper::TextDetector::create(ocr_helper::embedded_models().detector);
  if (!detector.ok()) {
    std::fprintf(stderr, "%s\n", detector.error().message().c_str());
    return 1;
  }
  std::vector<Job> jobs;
  for (corpus::Script script : corpus::kScripts) {
    // The name is matched by its beginning, so one value can pick several scripts. Without
    // --script every script is skipped and there are no jobs.
    if (only.empty() || corpus::name(script).substr(0, only.size()) != only) continue;
    for (corpus::Style style : corpus::kStyles) {
      for (corpus::Background background : corpus::kBackgrounds) {
        const corpus::Sample sample = corpus::make_sample(script, style, background, options);
        auto boxes = detector->detect(sample.frame);
        // A frame whose detection fails adds no jobs at all, so its lines do not enter the error
        // rates, unlike lines missed in a frame that was read.
        if (!boxes.ok()) continue;
        const ocr_helper::BoxLayout layout = ocr_helper::arrange_boxes(*boxes);
        for (const corpus::Placed& placed : sample.lines) {
          // The detector's line whose centre lies in the drawn line.
          const ocr_helper::Rect* found = nullptr;
          for (const ocr_helper::Rect& box : layout.lines) {
            if (ocr_helper::contains(placed.area, box.mid_x(), box.mid_y()) && box.width > 0.5 * placed.area.width) {
              found = &box;
            }
          }
          Job job;
          job.style = style, job.background = background, job.truth = placed.text;
          if (found) {
            const ocr_helper::Rect& r = *found;
            // The margin is a fifth of the shorter side but at least 3 pixels: a 300 x 30 box gets
            // 6, a 300 x 12 box gets 3 instead of 2.4. The negative inset below grows the box by
            // it, and the intersection keeps it inside the frame.
            const double pad = std::max(3.0, 0.2 * std::min(r.width, r.height));
            const ocr_helper::Rect area = ocr_helper::intersection(
                ocr_helper::integral(ocr_helper::inset(r, -pad, -pad)),
                ocr_helper::Rect{0, 0, double(sample.frame.width), double(sample.frame.height)});
            const cv::Mat bgr = ocr_helper::crop_bgr(sample.frame, area);
            // The detector's box in the crop's own coordinates. An offset of 6.4 becomes 6 and a
            // width of 299.2 becomes 300; rounding up can pass the crop's edge, so the result is
            // clipped.
            const cv::Rect line = cv::Rect(int(std::floor(r.x - area.x)), int(std::floor(r.y - area.y)),
                                           int(std::ceil(r.width)), int(std::ceil(r.height))) &
                                  cv::Rect(0, 0, bgr.cols, bgr.rows);
            job.clean = ocr_helper::clean_line(bgr, line);
            job.raw = bgr;
            job.line = line;
          }
          job.name = std::string(corpus::name(style)) + "-" + std::string(corpus::name(background)) + "-" +
                     std::to_string(placed.size_px);
          // The name also serves as a file name under --dump.
          std::replace(job.name.begin(), job.name.end(), ' ', '_');
          jobs.push_back(std::move(job));
        }
      }
    }
  }
  // LAB_COLOURS holds a part of a job's name, and the matching jobs have their estimated colours
  // listed. The crop is enlarged first exactly as masked() does at the helper's text height, so
  // the colours are the ones the "soft" cleaning works from.
  if (std::getenv("LAB_COLOURS")) {
    for (const Job& job : jobs) {
      if (job.raw.empty() || job.name.find(std::getenv("LAB_COLOURS")) == std::string::npos) continue;
      cv::Mat source = job.raw;
      cv::Rect source_line = job.line;
      const double scale = ocr_helper::kCleanTextHeight / std::max(1.0, ocr_helper::kTextShare * job.line.height);
      if (scale > 1.5) {
        const double first = std::min(scale, 3.0);
        cv::resize(job.raw, source, cv::Size(), first, first, cv::INTER_CUBIC);
        source_line = cv::Rect(int(job.line.x * first), int(job.line.y * first), int(job.line.width * first),
                               int(job.line.height * first)) & cv::Rect(0, 0, source.cols, source.rows);
      }
      auto c = ocr_helper::estimate_text_colour(source, source_line);
      std::printf("%s:", job.name.c_str());
      if (!c) {
        std::printf(" no colour\n");
        continue;
      }
      for (std::size_t k = 0; k < c->centres.size(); ++k) {
        // T marks the text's colour and B the background's. The indices run backwards because the
        // centres are BGR and are printed as RGB.
        std::printf(" [%s%s%.0f,%.0f,%.0f]", int(k) == c->text ? "T " : "", int(k) == c->background ? "B " : "",
                    c->centres[k][2], c->centres[k][1], c->centres[k][0]);
      }
      std::printf(" outlined %d\n", c->enclosed.empty() ? 0 : 1);
    }
  }
  if (!dump.empty()) {
    std::filesystem::create_directories(dump);
    for (const Job& job : jobs) {
      // Missed lines have no picture to write. The others give two files, the cleaned line and the
      // crop it came from.
      if (job.clean.empty()) continue;
      ocr_helper::Frame f{std::uint32_t(job.clean.cols), std::uint32_t(job.clean.rows), {}};
      f.rgba.resize(std::size_t(f.width) * f.height * 4);
      for (int y = 0; y < job.clean.rows; ++y) {
        for (int x = 0; x < job.clean.cols; ++x) {
          std::uint8_t* p = &f.rgba[(std::size_t(y) * f.width + x) * 4];
          // The cleaned image has one channel, which is repeated to make grey RGBA.
          p[0] = p[1] = p[2] = job.clean.at<std::uint8_t>(y, x);
          p[3] = 255;
        }
      }
      corpus::save_png(f, std::filesystem::path(dump) / (job.name + ".png"));
      ocr_helper::Frame r{std::uint32_t(job.raw.cols), std::uint32_t(job.raw.rows), {}};
      r.rgba.resize(std::size_t(r.width) * r.height * 4);
      for (int y = 0; y < job.raw.rows; ++y) {
        for (int x = 0; x < job.raw.cols; ++x) {
          const cv::Vec3b c = job.raw.at<cv::Vec3b>(y, x);
          std::uint8_t* p = &r.rgba[(std::size_t(y) * r.width + x) * 4];
          p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 255;
        }
      }
      corpus::save_png(r, std::filesystem::path(dump) / (job.name + "-raw.png"));
    }
  }

  // All cleaning is done before the threads start, so they only read these images.
  for (Job& job : jobs) {
    if (job.raw.empty()) continue;
    for (const auto& c : cleanings) job.cleaned.push_back(clean_by(c, job.raw, job.line));
  }
  // Variant = model x mode x cleaning; each thread has its own engines.
  struct Variant {
    std::string model;
    int mode;
    // An index into `cleanings`; the value cleanings.size() marks the added row for the best of
    // them.
    std::size_t cleaning;
    // An index into each thread's engines, which are created in the order of `models`.
    std::size_t api;
  };
  std::vector<Variant> variants;
  for (std::size_t m = 0; m < models.size(); ++m) {
    for (int mode : modes) {
      // Cleanings vary fastest, so the variants of one model and mode lie side by side. The search
      // for the best cleaning further down steps through them by this order.
      for (std::size_t c = 0; c < cleanings.size(); ++c) variants.push_back({models[m], mode, c, m});
    }
  }
  // Sized in full beforehand: each thread writes only to the elements of its own jobs, so no lock
  // is needed.
  std::vector<std::vector<std::string>> readings(variants.size(), std::vector<std::string>(jobs.size()));
  std::vector<std::vector<float>> confidences(variants.size(), std::vector<float>(jobs.size(), 0));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> apis;
    for (const auto& m : models) {
      auto api = std::make_unique<tesseract::TessBaseAPI>();
      // Turns off Tesseract's word lists. They are loaded during Init, so the settings have to be
      // passed to it rather than set later.
      std::vector<std::string> vars{"load_system_dawg", "load_freq_dawg"}, values{"0", "0"};
      if (api->Init(nullptr, m.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &vars, &values, false) != 0) {
        std::fprintf(stderr, "cannot load %s\n", m.c_str());
        std::exit(1);
      }
      apis.push_back(std::move(api));
    }
    // The atomic counter hands each job to exactly one thread, which reads it with every variant.
    for (std::size_t k = next++; k < jobs.size(); k = next++) {
      if (jobs[k].cleaned.empty()) continue;
      for (std::size_t v = 0; v < variants.size(); ++v) {
        auto& api = *apis[variants[v].api];
        const cv::Mat& img = jobs[k].cleaned[variants[v].cleaning];
        // Variants of one model share an engine, so the mode is set again before each image.
        api.SetPageSegMode(static_cast<tesseract::PageSegMode>(variants[v].mode));
        // One byte per pixel; the row length is passed as well because a Mat's rows may be padded.
        api.SetImage(img.data, img.cols, img.rows, 1, int(img.step));
        // The resolution belongs to the current image, so it must follow SetImage.
        api.SetSourceResolution(96);
        // This call runs the recognition whose results the iterator below walks through. The
        // caller owns the returned array.
        std::unique_ptr<char[]> text(api.GetUTF8Text());
        readings[v][k] = text ? ocr_helper::clean_text(text.get()) : "";
        // The least sure word, as the helper takes a line's confidence.
        float least = 1.0f;
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it) {
          do {
            // Confidence is asked for by text line and runs from 0 to 100: lines at 91 and 78 give
            // 0.78.
            least = std::min(least, it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f);
          } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        // An empty reading gets 0, so it cannot win over a reading with any confidence.
        confidences[v][k] = readings[v][k].empty() ? 0.0f : least;
        api.Clear();
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();

  // Per model and mode: the most confident of the cleanings.
  const std::size_t plain_variants = variants.size();
  if (cleanings.size() > 1) {
    for (std::size_t v = 0; v < plain_variants; v += cleanings.size()) {
      // With three cleanings, variants 0 to 2 give the first added row, 3 to 5 the second, and so
      // on.
      variants.push_back({variants[v].model, variants[v].mode, cleanings.size(), variants[v].api});
      std::vector<std::string> best(jobs.size());
      std::vector<float> best_conf(jobs.size(), -1);
      for (std::size_t c = 0; c < cleanings.size(); ++c) {
        for (std::size_t k = 0; k < jobs.size(); ++k) {
          // Starting from -1 lets even a confidence of 0 be taken. On a tie the earlier cleaning
          // stays: 0.78, 0.91, 0.91 picks the second.
          if (confidences[v + c][k] > best_conf[k]) best_conf[k] = confidences[v + c][k], best[k] = readings[v + c][k];
        }
      }
      // Readings must grow in step with `variants`, since the table below uses one index for both.
      readings.push_back(best);
      confidences.push_back(best_conf);
    }
  }
  for (std::size_t v = 0; v < variants.size(); ++v) {
    std::map<std::pair<int, bool>, std::pair<std::size_t, std::size_t>> tally;  // (style, busy) -> errors, chars
    std::size_t errors_all = 0, chars_all = 0;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      const auto want = corpus::comparable(jobs[k].truth);
      const auto got = corpus::comparable(readings[v][k]);
      const std::size_t e = ocr_test::edit_distance(want, got);
      // Gradient, noise and texture all count together as busy.
      auto& t = tally[{int(jobs[k].style), jobs[k].background != corpus::Background::Flat}];
      t.first += e, t.second += want.size();
      // Errors and characters are summed before dividing, so long lines weigh more: 2 errors in 10
      // characters and none in 30 give 0.05, not 0.1.
      errors_all += e, chars_all += want.size();
      if (verbose && e > 0) {
        std::printf("  %s %d %-28s %s | %s\n", variants[v].model.c_str(), variants[v].mode, jobs[k].name.c_str(),
                    jobs[k].truth.c_str(), readings[v][k].c_str());
      }
    }
    const std::string how = variants[v].cleaning < cleanings.size() ? cleanings[variants[v].cleaning] : "best";
    std::printf("%-8s %2d %-8s|", variants[v].model.c_str(), variants[v].mode, how.c_str());
    for (corpus::Style style : corpus::kStyles) {
      // Looking up a missing pair adds zeros, which print as 0.00.
      const auto& f = tally[{int(style), false}];
      const auto& b = tally[{int(style), true}];
      std::printf(" %.2f / %.2f |", f.second ? double(f.first) / f.second : 0.0, b.second ? double(b.first) / b.second : 0.0);
    }
    std::printf(" all %.3f\n", chars_all ? double(errors_all) / chars_all : 0.0);
  }
  return 0;
}
