/*
 * Runs a convolution with one kernel per channel as a custom layer of OpenCV's DNN module.
 * Registration gives OpenCV a factory function; for a layer of this type it checks the parameters,
 * copies the weights and builds the layer, or throws with the reason. OpenCV then asks the layer
 * for its output shape and runs `forward`, which pads one plane at a time and adds up the kernel's
 * taps row by row. The settings are only read after construction, and the working buffer is local
 * to each run.
 */
#include "ocr-helper/depthwise_layer.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/dnn/layer.details.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ocr_helper {

namespace {

// Filled and checked by `read_settings`; `forward` relies on its rules: sides and strides of at
// least 1, no negative padding, and one row of weights per channel.
struct Settings {
  int kernel_h = 0, kernel_w = 0;
  int stride_y = 1, stride_x = 1;
  int pad_top = 0, pad_left = 0, pad_bottom = 0, pad_right = 0;
  int channels = 0;
  cv::Mat weights;  // channels x (kernel_h * kernel_w)
  cv::Mat bias;     // 1 x channels, or empty
};

// The two values of a parameter that holds one or two (one: both alike).
bool pair_of(const cv::dnn::LayerParams& params, const char* name, int fallback, int& a, int& b) {
  if (!params.has(name)) {
    a = b = fallback;
    return true;
  }
  const cv::dnn::DictValue& v = params.get(name);
  // More than two values are refused, with a and b left as they were.
  if (v.size() < 1 || v.size() > 2) return false;
  a = v.get<int>(0);
  b = v.size() == 2 ? v.get<int>(1) : a;
  return true;
}

// Returns the reason for a refusal, or nullopt when the layer can be run. After a refusal `s` may
// be partly filled and must not be used.
std::optional<std::string> read_settings(const cv::dnn::LayerParams& params, Settings& s) {
  if (params.blobs.empty()) return "no weights";
  const cv::Mat& w = params.blobs[0];
  // The blob is channels x 1 x height x width; the 1 means that each kernel sees a single input
  // channel.
  if (w.dims != 4 || w.type() != CV_32F || w.size[1] != 1) return "weights are not one float kernel per channel";
  s.channels = w.size[0];
  if (!pair_of(params, "kernel_size", 0, s.kernel_h, s.kernel_w)) return "a kernel of more than two sides";
  // Without a `kernel_size` both sides are 0 here and are taken from the weights' shape.
  if (s.kernel_h == 0 && s.kernel_w == 0) s.kernel_h = w.size[2], s.kernel_w = w.size[3];
  if (s.kernel_h != w.size[2] || s.kernel_w != w.size[3] || s.kernel_h < 1 || s.kernel_w < 1) {
    return "the kernel size is not the weights'";
  }
  if (!pair_of(params, "stride", 1, s.stride_y, s.stride_x) || s.stride_y < 1 || s.stride_x < 1) return "a bad stride";
  int dilation_y = 1, dilation_x = 1;
  if (!pair_of(params, "dilation", 1, dilation_y, dilation_x) || dilation_y != 1 || dilation_x != 1) {
    return "a dilated kernel";
  }
  // A missing `group` counts as 1, which passes only for a single channel.
  if (params.get<int>("group", 1) != s.channels) return "not one group per channel";
  if (params.has("pad_mode") || params.has("auto_pad")) return "padding by mode";
  if (params.has("pad")) {
    const cv::dnn::DictValue& p = params.get("pad");
    if (p.size() == 2) {
      s.pad_top = s.pad_bottom = p.get<int>(0);
      s.pad_left = s.pad_right = p.get<int>(1);
    } else if (p.size() == 4) {
      // ONNX's order: the beginnings of both axes, then their ends.
      s.pad_top = p.get<int>(0), s.pad_left = p.get<int>(1), s.pad_bottom = p.get<int>(2), s.pad_right = p.get<int>(3);
    } else {
      return "padding of " + std::to_string(p.size()) + " values";
    }
  }
  // `forward` uses the padding as an offset into its buffer, so a negative value would write
  // before the buffer's start.
  if (std::min({s.pad_top, s.pad_left, s.pad_bottom, s.pad_right}) < 0) return "negative padding";
  // One row per channel lets `forward` fetch a whole kernel with one row pointer. The clone gives
  // the layer its own memory, independent of the parameters' blobs.
  s.weights = w.reshape(1, s.channels).clone();
  if (params.blobs.size() > 1) {
    const cv::Mat& b = params.blobs[1];
    if (b.type() != CV_32F || b.total() != static_cast<std::size_t>(s.channels)) return "a bias that is not one per channel";
    s.bias = b.reshape(1, 1).clone();
  }
  return std::nullopt;
}

// OpenCV's own checks name this source file in the executable; these name
// the layer instead.
[[noreturn]] void fail(const std::string& message) {
  throw cv::Exception(cv::Error::StsBadArg, message, "depthwise convolution", "depthwise_layer", 0);
}

void check(bool holds, const char* what) {
  if (!holds) fail(std::string("depthwise convolution: ") + what);
}

class DepthwiseLayer final : public cv::dnn::Layer {
 public:
  DepthwiseLayer(const cv::dnn::LayerParams& params, Settings settings) : Layer(params), m_s(std::move(settings)) {}

  // For OpenCV's layer factory, which takes failures as exceptions (the
  // readers of the models catch them).
  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
    std::string error;
    cv::Ptr<cv::dnn::Layer> layer = make_depthwise_layer(params, &error);
    if (!layer) fail("depthwise convolution " + params.name + ": " + error);
    return layer;
  }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>&) const override {
    check(inputs.size() == 1 && inputs[0].size() == 4, "an input that is not one 4-D blob");
    const cv::dnn::MatShape& in = inputs[0];
    check(in[1] <= 0 || in[1] == m_s.channels, "an input of another number of channels");
    // A model imported without its input's size sees sides of 0 here; they
    // stay unknown.
    auto side = [](int length, int pad, int kernel, int stride) {
      // The division drops a last step that does not fit: length 48, padding 2 in all, kernel 3
      // and stride 2 give 47 / 2 + 1 = 24.
      return length <= 0 ? length : (length + pad - kernel) / stride + 1;
    };
    outputs.assign(1, cv::dnn::MatShape{in[0], in[1], side(in[2], m_s.pad_top + m_s.pad_bottom, m_s.kernel_h, m_s.stride_y),
                                        side(in[3], m_s.pad_left + m_s.pad_right, m_s.kernel_w, m_s.stride_x)});
    // False tells OpenCV that the output may not share the input's memory.
    return false;
  }

  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr, cv::OutputArrayOfArrays) override {
    std::vector<cv::Mat> inputs, outputs;
    inputs_arr.getMatVector(inputs);
    outputs_arr.getMatVector(outputs);
    check(inputs.size() == 1 && outputs.size() == 1 && inputs[0].type() == CV_32F && outputs[0].type() == CV_32F,
          "blobs that are not one input and one output of floats");
    const cv::Mat& in = inputs[0];
    cv::Mat& out = outputs[0];
    const int batch = in.size[0], channels = in.size[1], in_h = in.size[2], in_w = in.size[3];
    const int out_h = out.size[2], out_w = out.size[3];
    check(channels == m_s.channels && out.size[0] == batch && out.size[1] == channels, "an output of another shape");
    // Each plane is copied into a zero margin, so that every output pixel
    // reads whole rows of the kernel without a test at the edges.
    const int padded_w = in_w + m_s.pad_left + m_s.pad_right;
    const int padded_h = in_h + m_s.pad_top + m_s.pad_bottom;
    // This bound keeps the reads in `accumulate` inside the buffer. For 48 rows padded to 50,
    // kernel 3, stride 2 and 24 output rows, the last row read ends at 23 * 2 + 3 = 49, which
    // fits.
    check((out_h - 1) * m_s.stride_y + m_s.kernel_h <= padded_h && (out_w - 1) * m_s.stride_x + m_s.kernel_w <= padded_w,
          "an output larger than its input allows");
    // One plane's worth of memory, reused for each channel of each batch item.
    std::vector<float> padded(static_cast<std::size_t>(padded_h) * padded_w);
    const int taps = m_s.kernel_h * m_s.kernel_w;
    for (int n = 0; n < batch; ++n) {
      for (int c = 0; c < channels; ++c) {
        const float* src = in.ptr<float>(n, c);
        float* dst = out.ptr<float>(n, c);
        std::fill(padded.begin(), padded.end(), 0.0f);
        for (int y = 0; y < in_h; ++y) {
          // Rows go over one at a time because the padded rows are longer than the source's; row y
          // lands pad_top rows down and pad_left values in.
          std::copy(src + static_cast<std::ptrdiff_t>(y) * in_w, src + static_cast<std::ptrdiff_t>(y + 1) * in_w,
                    padded.data() + static_cast<std::ptrdiff_t>(y + m_s.pad_top) * padded_w + m_s.pad_left);
        }
        const float* kernel = m_s.weights.ptr<float>(c);
        const float bias = m_s.bias.empty() ? 0.0f : m_s.bias.at<float>(0, c);
        for (int oy = 0; oy < out_h; ++oy) {
          float* row_out = dst + static_cast<std::ptrdiff_t>(oy) * out_w;
          // The row starts at the bias because the taps below only add to it.
          std::fill(row_out, row_out + out_w, bias);
          // Taps are the outer loop and pixels the inner one, so a single weight is applied along
          // a whole output row, which `accumulate` can do four values at a time.
          for (int k = 0; k < taps; ++k) {
            const int ky = k / m_s.kernel_w, kx = k % m_s.kernel_w;
            // With a kernel 3 wide, tap 5 is ky 1, kx 2; for output row 4 at stride 2 it reads
            // padded row 4 * 2 + 1 = 9, starting at column 2.
            const float* row_in = padded.data() + static_cast<std::ptrdiff_t>(oy * m_s.stride_y + ky) * padded_w + kx;
            accumulate(row_out, row_in, kernel[k], out_w, m_s.stride_x);
          }
        }
      }
    }
  }

 private:
  // out[x] += w * in[x * stride] for x < count.
  static void accumulate(float* out, const float* in, float w, int count, int stride) {
    int x = 0;
    if (stride == 1) {
#if CV_SIMD128
      const cv::v_float32x4 weight = cv::v_setall_f32(w);
      // Four outputs per step while four are left; a count of 10 does 8 here and leaves 2 to the
      // loop below, which also does all the work in builds without SIMD.
      for (; x + 4 <= count; x += 4) cv::v_store(out + x, cv::v_fma(cv::v_load(in + x), weight, cv::v_load(out + x)));
#endif
      for (; x < count; ++x) out[x] += w * in[x];
      return;
    }
    // With a stride the inputs are not adjacent, so they are taken one by one.
    for (; x < count; ++x) out[x] += w * in[static_cast<std::ptrdiff_t>(x) * stride];
  }

  Settings m_s;
};

}  // namespace

// On unusable parameters returns an empty pointer and writes the reason to `error`, which may be
// null if the caller does not need it.
cv::Ptr<cv::dnn::Layer> make_depthwise_layer(const cv::dnn::LayerParams& params, std::string* error) {
  Settings settings;
  if (std::optional<std::string> wrong = read_settings(params, settings)) {
    if (error != nullptr) *error = *wrong;
    return nullptr;
  }
  return cv::makePtr<DepthwiseLayer>(params, std::move(settings));
}

void register_depthwise_layer() {
  static std::once_flag once;
  // OpenCV's layer registry is shared by the whole process, and `DbRecognizer::create` calls this
  // for each recogniser, so the registration is done once even with several threads. It has to
  // come before a model with this layer type is read, or the importer would not know the type.
  std::call_once(once, [] { cv::dnn::LayerFactory::registerLayer(kDepthwiseLayerType, DepthwiseLayer::create); });
}

}  // namespace ocr_helper
