#pragma once
// A depthwise convolution for OpenCV's DNN module: one kernel per channel,
// any size and stride. OpenCV 4.6 runs depthwise kernels other than 3 x 3
// one multiply at a time; the 5 x 5 ones of the PP-OCRv4 networks took 40 %
// of the line recogniser's time and 15 % of the detector's. rewrite.py gives
// those nodes the type kDepthwiseLayerType, which this layer reads.

#include <opencv2/dnn.hpp>

namespace ocr_helper {

inline constexpr const char* kDepthwiseLayerType = "DepthwiseConv";

// Makes OpenCV's DNN module build kDepthwiseLayerType nodes with this layer;
// once per process, before the first model is read. Any thread.
void register_depthwise_layer();

// The layer itself, for tests: the parameters and blobs that OpenCV's ONNX
// importer gives a Conv node ("kernel_size", "stride", "pad" as top, left,
// bottom, right, "dilation", "group"; weights C x 1 x kh x kw and an optional
// bias of C). Null, with `error` set, for parameters it does not take.
cv::Ptr<cv::dnn::Layer> make_depthwise_layer(const cv::dnn::LayerParams& params, std::string* error = nullptr);

}  // namespace ocr_helper
