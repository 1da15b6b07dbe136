#pragma once

#include <QByteArray>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace onnx {
class NodeProto;
}

namespace zelmor::diarization {

namespace interpreter {
struct OperatorCall;
}

// A dense tensor of 32-bit floats or, for shapes and indices, 64-bit integers.
struct Tensor {
    std::vector<int64_t> shape;
    std::vector<float> data;
    std::vector<int64_t> ints;
    bool isInt = false;

    int64_t size() const;
    static Tensor floats(std::vector<int64_t> shape, std::vector<float> data = {});
};

// Runs an ONNX graph on the CPU for the operators these networks use. Nodes whose inputs are all
// constant (the band-pass filters of a learnable filter bank, shapes of constants) are evaluated
// once at load. A run evaluates only what the wanted outputs need and frees each intermediate
// tensor after its last use. Matrix products and convolutions go through BLAS. A const graph
// may run on several threads at once.
class OnnxGraph {
public:
    // Throws DiarizationError on a file that is not a model or uses an operator not handled here.
    static std::shared_ptr<const OnnxGraph> load(const QByteArray& bytes);
    ~OnnxGraph();

    // What evaluates one node; chosen from the operator type when the graph loads.
    using Handler = std::vector<Tensor> (*)(const interpreter::OperatorCall&);

    struct Node {
        std::string op;
        Handler run = nullptr;
        std::vector<std::string> inputs, outputs;
        std::shared_ptr<const onnx::NodeProto> proto;
        std::shared_ptr<const std::vector<float>> prepared;  // weights in the form the operator runs on
        bool relu = false;                                   // a following Relu done by this node
    };

    const std::vector<std::string>& inputs() const { return inputs_; }
    const std::vector<std::string>& outputs() const { return outputs_; }
    const std::vector<Node>& nodes() const { return nodes_; }
    const Tensor* constant(const std::string& name) const;

    // Evaluates `wanted` from `known` (graph inputs or any intermediate tensor). Throws DiarizationError.
    std::map<std::string, Tensor> run(std::map<std::string, Tensor> known,
                                      const std::vector<std::string>& wanted) const;

private:
    OnnxGraph() = default;
    void fuseConvolutions();
    std::vector<std::string> inputs_, outputs_;
    std::vector<Node> nodes_;
    std::map<std::string, Tensor> constants_;
};

}  // namespace zelmor::diarization
