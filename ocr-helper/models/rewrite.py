#!/usr/bin/python3
"""Rewrites the PP-OCRv4 text detector and recogniser so that OpenCV 4.6's
DNN module runs them, and writes the recogniser's character list.

Usage: rewrite.py DETECTOR RECOGNISER CHARACTERS OUT_DETECTOR OUT_RECOGNISER OUT_CHARACTERS

- Detector: its Clip nodes take their limits as inputs (opset 11), which
  OpenCV 4.6 does not read; the limits become the node's attributes.
- Recogniser: its Reshape targets are computed from Shape nodes, which
  OpenCV folds once at import for one input width; they become constant
  targets with 0 (copy that dimension) and -1 (the rest), so one network
  reads lines of every width. Its input gets a concrete shape to import with,
  and its means over the last axis (layer norms) become MatMul nodes, which
  OpenCV does not fix to the import shape.
- Both: their depthwise convolutions of kernels other than 3 x 3 become
  nodes of the type DepthwiseConv (same inputs and attributes), which the
  helper's own layer runs (ocr-helper/depthwise_layer.h): OpenCV 4.6 runs
  such kernels one multiply at a time.
- Character list: the model's classes are the blank, the list, and a space.
"""

import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper


def constants(graph):
    """Name -> numpy value of every initializer and Constant output."""
    values = {t.name: numpy_helper.to_array(t) for t in graph.initializer}
    for node in graph.node:
        if node.op_type == "Constant":
            for attribute in node.attribute:
                if attribute.name == "value":
                    values[node.output[0]] = numpy_helper.to_array(attribute.t)
    return values


def producers(graph):
    return {output: node for node in graph.node for output in node.output}


def remove_dead_nodes(graph):
    """Drops nodes whose outputs nothing uses (graph outputs count as used)."""
    while True:
        used = {name for node in graph.node for name in node.input}
        used.update(output.name for output in graph.output)
        dead = [node for node in graph.node if not any(o in used for o in node.output)]
        if not dead:
            return
        for node in dead:
            graph.node.remove(node)


def rewrite_depthwise(graph):
    """Depthwise convolutions of kernels other than 3 x 3, with explicit
    padding and no dilation, become DepthwiseConv nodes."""
    shapes = {name: list(value.shape) for name, value in constants(graph).items()}
    changed = 0
    for node in graph.node:
        if node.op_type != "Conv":
            continue
        attributes = {a.name: helper.get_attribute_value(a) for a in node.attribute}
        weights = shapes.get(node.input[1])
        if not weights or len(weights) != 4 or weights[1] != 1 or attributes.get("group", 1) != weights[0]:
            continue
        kernel = list(attributes.get("kernel_shape", weights[2:]))
        if kernel == [3, 3] or kernel != weights[2:]:
            continue
        if attributes.get("auto_pad", b"NOTSET") not in (b"NOTSET", "NOTSET"):
            continue
        if any(d != 1 for d in attributes.get("dilations", [1, 1])):
            continue
        node.op_type = "DepthwiseConv"
        changed += 1
    return changed


def rewrite_detector(model):
    graph = model.graph
    values = constants(graph)
    changed = 0
    for node in graph.node:
        if node.op_type != "Clip" or len(node.input) < 2:
            continue
        limits = {}
        for name, index in (("min", 1), ("max", 2)):
            if index < len(node.input) and node.input[index]:
                if node.input[index] not in values:
                    raise SystemExit(f"Clip {node.name}: limit {node.input[index]} is not a constant")
                limits[name] = float(np.asarray(values[node.input[index]]).reshape(-1)[0])
        del node.input[1:]
        for name, value in limits.items():
            node.attribute.append(helper.make_attribute(name, value))
        changed += 1
    if changed == 0:
        raise SystemExit("detector: no Clip with input limits found; is this the PP-OCRv4 detector?")
    remove_dead_nodes(graph)
    return changed, rewrite_depthwise(graph)


def shape_target(graph, values, made_by, name):
    """The constant Reshape target behind `name`: constants kept, slices of a
    Shape as 0 (a leading run: copied dimensions) or -1 (one dynamic size)."""

    def elements(tensor):
        if tensor in values:
            return [int(v) for v in np.asarray(values[tensor]).reshape(-1)]
        node = made_by.get(tensor)
        if node is None:
            raise SystemExit(f"Reshape target {tensor} has no producer")
        if node.op_type == "Cast":
            return elements(node.input[0])
        if node.op_type == "Concat":
            out = []
            for part in node.input:
                out.extend(elements(part))
            return out
        if node.op_type == "Slice":
            attributes = {a.name: helper.get_attribute_value(a) for a in node.attribute}
            source = node.input[0]
            while made_by.get(source) is not None and made_by[source].op_type == "Cast":
                source = made_by[source].input[0]
            if made_by.get(source) is None or made_by[source].op_type != "Shape":
                raise SystemExit(f"Slice {node.name} is not of a Shape")
            start, end = attributes["starts"][0], attributes["ends"][0]
            if start == 0:
                return [0] * (end - start)  # the leading dimensions, copied
            if end - start != 1:
                raise SystemExit(f"Slice {node.name}: cannot make {start}:{end} dynamic")
            return [-1]
        raise SystemExit(f"Reshape target {tensor} comes from {node.op_type}")

    target = elements(name)
    if target.count(-1) > 1:
        raise SystemExit(f"Reshape target {name} would have more than one dynamic size: {target}")
    return target


def constants_to_initializers(graph):
    """Constant nodes become initializers: OpenCV 4.6 finds the axis of a
    per-channel Add or Mul only among the initializers (else it takes 1)."""
    for node in list(graph.node):
        if node.op_type != "Constant":
            continue
        value = next(a.t for a in node.attribute if a.name == "value")
        tensor = onnx.TensorProto()
        tensor.CopyFrom(value)
        tensor.name = node.output[0]
        graph.initializer.append(tensor)
        graph.node.remove(node)


def rewrite_recognizer(model):
    graph = model.graph
    constants_to_initializers(graph)
    values = constants(graph)
    made_by = producers(graph)
    changed = 0
    for node in list(graph.node):
        if node.op_type != "Reshape" or node.input[1] in values:
            continue
        target = shape_target(graph, values, made_by, node.input[1])
        constant_name = node.name + ".target"
        graph.initializer.append(numpy_helper.from_array(np.array(target, dtype=np.int64), constant_name))
        node.input[1] = constant_name
        changed += 1
    if changed == 0:
        raise SystemExit("recogniser: no computed Reshape target found; is this the PP-OCRv4 recogniser?")
    remove_dead_nodes(graph)
    if any(node.op_type == "Shape" for node in graph.node):
        raise SystemExit("recogniser: a Shape node is still used")
    # OpenCV infers every layer's shape once at import from the declared
    # input shape, and cannot with named (unknown) sizes; with the targets
    # above, a network imported for one width reads lines of any width.
    dims = graph.input[0].type.tensor_type.shape.dim
    for dim, value in zip(dims, (1, 3, 48, 320)):
        dim.Clear()
        dim.dim_value = value
    means = replace_last_axis_means(model)
    scales = replace_last_axis_scales(model)
    squeezes = replace_squeezes(model)
    # Last: shape inference (the steps above) knows no DepthwiseConv.
    return changed, means + scales, squeezes, rewrite_depthwise(graph)


def replace_last_axis_scales(model):
    """OpenCV 4.6 multiplies a 3-D tensor by a per-channel constant along
    axis 1 whatever the constant's length (the layer norms' weights are per
    last-axis channel); a MatMul with the diagonal matrix is the same."""
    shapes = inferred_shapes(model, 320)
    values = constants(model.graph)
    graph = model.graph
    changed = 0
    for node in list(graph.node):
        if node.op_type != "Mul":
            continue
        for variable, constant in ((0, 1), (1, 0)):
            weights = values.get(node.input[constant])
            shape = shapes.get(node.input[variable])
            if weights is None or weights.ndim != 1 or not shape or len(shape) != 3 or shape[2] != weights.size:
                continue
            name = node.name + ".diagonal"
            graph.initializer.append(numpy_helper.from_array(np.diag(weights).astype(np.float32), name))
            position = list(graph.node).index(node)
            graph.node.remove(node)
            graph.node.insert(position, helper.make_node("MatMul", [node.input[variable], name], list(node.output),
                                                         name=node.name + ".as_matmul"))
            changed += 1
            break
    return changed


def inferred_shapes(model, width):
    """Tensor name -> shape with the input `width` pixels wide."""
    trial = onnx.ModelProto()
    trial.CopyFrom(model)
    trial.graph.input[0].type.tensor_type.shape.dim[3].dim_value = width
    inferred = onnx.shape_inference.infer_shapes(trial)
    shapes = {}
    for info in list(inferred.graph.value_info) + list(inferred.graph.input) + list(inferred.graph.output):
        shapes[info.name] = [d.dim_value for d in info.type.tensor_type.shape.dim]
    return shapes


def replace_squeezes(model):
    """OpenCV 4.6 imports Squeeze as a Reshape to the shape seen at import;
    a Reshape whose one width-dependent size is -1 serves every width (the
    batch stays 1: one line at a time)."""
    narrow, wide = inferred_shapes(model, 320), inferred_shapes(model, 640)
    graph = model.graph
    changed = 0
    for node in list(graph.node):
        if node.op_type != "Squeeze":
            continue
        a, b = narrow.get(node.output[0]), wide.get(node.output[0])
        if not a or not b or len(a) != len(b) or 0 in a:
            raise SystemExit(f"Squeeze {node.name}: no inferred shape")
        target = [x if x == y else -1 for x, y in zip(a, b)]
        if target.count(-1) > 1:
            raise SystemExit(f"Squeeze {node.name}: more than one size depends on the width: {a} / {b}")
        name = node.name + ".target"
        graph.initializer.append(numpy_helper.from_array(np.array(target, dtype=np.int64), name))
        position = list(graph.node).index(node)
        graph.node.remove(node)
        graph.node.insert(position, helper.make_node("Reshape", [node.input[0], name], list(node.output),
                                                     name=node.name + ".as_reshape"))
        changed += 1
    return changed


def replace_last_axis_means(model):
    """OpenCV 4.6 imports ReduceMean over the last axis of a 3-D tensor (the
    recogniser's layer norms) with an output shape fixed at import; the same
    mean as a MatMul with a column of 1/C keeps every size dynamic."""
    inferred = onnx.shape_inference.infer_shapes(model)
    shapes = {}
    for info in list(inferred.graph.value_info) + list(inferred.graph.input):
        shapes[info.name] = [d.dim_value for d in info.type.tensor_type.shape.dim]
    graph = model.graph
    changed = 0
    for index, node in enumerate(list(graph.node)):
        if node.op_type != "ReduceMean":
            continue
        attributes = {a.name: helper.get_attribute_value(a) for a in node.attribute}
        shape = shapes.get(node.input[0])
        if not shape or len(shape) != 3 or attributes.get("keepdims", 1) != 1:
            continue
        if [a % 3 for a in attributes.get("axes", [])] != [2] or shape[2] <= 0:
            continue
        column = node.name + ".mean_column"
        graph.initializer.append(
            numpy_helper.from_array(np.full((shape[2], 1), 1.0 / shape[2], dtype=np.float32), column))
        position = list(graph.node).index(node)
        graph.node.remove(node)
        graph.node.insert(position, helper.make_node("MatMul", [node.input[0], column], list(node.output),
                                                     name=node.name + ".as_matmul"))
        changed += 1
    if changed == 0:
        raise SystemExit("recogniser: no mean over the last axis found; is this the PP-OCRv4 recogniser?")
    return changed


def main(argv):
    if len(argv) != 7:
        raise SystemExit(__doc__)
    detector_in, recognizer_in, characters_in, detector_out, recognizer_out, characters_out = argv[1:]

    detector = onnx.load(detector_in)
    clips, detector_depthwise = rewrite_detector(detector)
    onnx.save(detector, detector_out)

    recognizer = onnx.load(recognizer_in)
    reshapes, means, squeezes, recognizer_depthwise = rewrite_recognizer(recognizer)
    classes = recognizer.graph.output[0].type.tensor_type.shape.dim[-1].dim_value

    with open(characters_in, encoding="utf-8") as f:
        characters = f.read().splitlines()
    # Blank first, the list, then the space: the recogniser's class count.
    if classes and classes != len(characters) + 2:
        raise SystemExit(f"recogniser has {classes} classes for {len(characters)} characters")
    with open(characters_out, "w", encoding="utf-8") as f:
        f.write("\n".join(characters + [" "]))
        f.write("\n")
    onnx.save(recognizer, recognizer_out)
    print(f"rewrote {clips} Clip nodes, {reshapes} Reshape targets, {means} means, {squeezes} squeezes and "
          f"{detector_depthwise} + {recognizer_depthwise} depthwise convolutions; {len(characters) + 1} characters")


if __name__ == "__main__":
    main(sys.argv)
