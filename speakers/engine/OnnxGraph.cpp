/*
 * Loads an ONNX model and interprets it. load() finds a handler for each node, computes the nodes
 * that depend on constants alone, and lets fuseConvolutions() merge what follows a convolution
 * into it; run() then carries out only the nodes that the wanted tensors need. Nodes are linked by
 * tensor names: constants_ holds the fixed values, and a map private to each run holds the
 * computed ones. Nodes run in list order, so a producer has to stand before its readers, as ONNX
 * requires and fusing preserves. Float storage is recycled during a run through the spareBuffers()
 * pool that conv() draws from.
 */
#include "OnnxGraph.h"

#include "OnnxOperators.h"

#include <cmath>
#include <set>

namespace zelmor::diarization {

using namespace interpreter;

// Counts the elements in whichever of the two vectors isInt selects; the other one is not in use.
int64_t Tensor::size() const { return isInt ? int64_t(ints.size()) : int64_t(data.size()); }

// Empty data stands for zeros: floats({4}) is four zeros, which is how fusing gets a bias for a
// convolution that has none. With a 0 in the shape the tensor stays empty.
Tensor Tensor::floats(std::vector<int64_t> shape, std::vector<float> data) {
    Tensor t;
    t.shape = std::move(shape);
    if (data.empty()) data.assign(std::size_t(product(t.shape)), 0.0f);
    t.data = std::move(data);
    return t;
}

OnnxGraph::~OnnxGraph() = default;

std::shared_ptr<const OnnxGraph> OnnxGraph::load(const QByteArray& bytes) {
    onnx::ModelProto model;
    if (!model.ParseFromArray(bytes.constData(), int(bytes.size()))) fail("файл не читается");
    std::shared_ptr<OnnxGraph> graph(new OnnxGraph);
    const auto& g = model.graph();
    for (const auto& init : g.initializer()) graph->constants_.emplace(init.name(), fromProto(init));
    // Older ONNX models list their weights among the inputs as well. Leaving those out makes
    // inputs_ the names a caller has to supply.
    for (const auto& in : g.input())
        if (!graph->constants_.count(in.name())) graph->inputs_.push_back(in.name());
    for (const auto& out : g.output()) graph->outputs_.push_back(out.name());

    // All handlers are looked up before any node is computed, so an unsupported operator is
    // reported before work is spent on constants.
    std::vector<Handler> handlers;
    for (const auto& nodeProto : g.node()) {
        handlers.push_back(handlerOf(nodeProto));
        if (!handlers.back())
            fail("неподдерживаемый оператор " +
                 (nodeProto.domain().empty() ? nodeProto.op_type() : nodeProto.domain() + '.' + nodeProto.op_type()));
    }
    for (int index = 0; index < g.node_size(); ++index) {
        const auto& nodeProto = g.node(index);
        // The parsed model lives only until load() returns, while handlers read attributes on
        // every run, so each node shares ownership of its own copy.
        auto proto = std::make_shared<onnx::NodeProto>(nodeProto);
        Node node{nodeProto.op_type(),
                  handlers[std::size_t(index)],
                  {nodeProto.input().begin(), nodeProto.input().end()},
                  {nodeProto.output().begin(), nodeProto.output().end()},
                  proto};
        // Stays true while each named input is a constant; omitted inputs do not matter, and a
        // node without inputs counts as constant. LSTM nodes are always left for run().
        bool constantInputs = node.op != "LSTM";
        std::vector<const Tensor*> in;
        for (const auto& name : node.inputs) {
            if (name.empty()) {
                in.push_back(nullptr);
                continue;
            }
            const auto it = graph->constants_.find(name);
            constantInputs = constantInputs && it != graph->constants_.end();
            in.push_back(it != graph->constants_.end() ? &it->second : nullptr);
        }
        if (constantInputs) {
            // Results join constants_, so whole chains collapse: a node that reads only this one's
            // output is computed here too. The call offers no owned tensor, since the inputs are
            // constants that other nodes may still read.
            auto results = node.run(interpreter::OperatorCall{*proto, in});
            for (std::size_t i = 0; i < node.outputs.size() && i < results.size(); ++i)
                if (!node.outputs[i].empty()) graph->constants_[node.outputs[i]] = std::move(results[i]);
            continue;
        }
        graph->nodes_.push_back(std::move(node));
    }
    graph->fuseConvolutions();
    return graph;
}

// Shortens chains such as Conv, BatchNormalization, Add, Relu to a single Conv node. The maps and
// sets below hold pointers into nodes_, so the vector must not grow or be reordered until the new
// list is built at the end.
void OnnxGraph::fuseConvolutions() {
    // Counted once, before any folding. The counts remain right because a convolution that absorbs
    // a node takes over that node's output name, and with it the readers of that name.
    std::map<std::string, int> readers;
    for (const auto& node : nodes_)
        for (const auto& in : node.inputs) ++readers[in];
    for (const auto& out : outputs_) readers[out] += 2;  // never folded away
    // Finds the node that may be absorbed: it must be the only reader of `name` and read it as its
    // first input. With a second reader the unmerged value would still be needed.
    auto soleReader = [&](const std::string& name, const char* op) -> Node* {
        if (readers[name] != 1) return nullptr;
        for (auto& node : nodes_)
            if (node.op == op && !node.inputs.empty() && node.inputs[0] == name) return &node;
        return nullptr;
    };
    auto allConstant = [&](const Node& node, std::size_t from) {
        // An omitted input counts as not constant, so a convolution whose bias is given as an
        // empty name is not fused.
        for (std::size_t i = from; i < node.inputs.size(); ++i)
            if (node.inputs[i].empty() || !constants_.count(node.inputs[i])) return false;
        return true;
    };
    // An Add of two computed tensors that is the only reader of `name`.
    auto soleSummand = [&](const std::string& name) -> Node* {
        if (readers[name] != 1) return nullptr;
        for (auto& node : nodes_)
            if (node.op == "Add" && node.inputs.size() == 2 && node.outputs.size() == 1 &&
                (node.inputs[0] == name) != (node.inputs[1] == name)) {
                // An Add with a constant stays a node of its own; only a sum with a computed
                // tensor is treated as a residual.
                const std::string& other = node.inputs[0] == name ? node.inputs[1] : node.inputs[0];
                return other.empty() || constants_.count(other) ? nullptr : &node;
            }
        return nullptr;
    };
    std::set<const Node*> folded;
    std::map<const Node*, Node*> movedTo;  // a folded sum, and the convolution that takes its place
    int fresh = 0;
    for (auto& conv : nodes_) {
        if (conv.op != "Conv" || conv.inputs.size() < 2 || conv.outputs.size() != 1 || !allConstant(conv, 1)) continue;
        const Tensor& weights = constants_.at(conv.inputs[1]);
        if (weights.isInt || weights.shape.size() < 3) continue;
        // A batch normalisation right after is a per-channel scale and shift of the weights and bias.
        if (Node* norm = soleReader(conv.outputs[0], "BatchNormalization");
            norm && norm->inputs.size() == 5 && norm->outputs.size() == 1 && allConstant(*norm, 1)) {
            const float eps = floatAttr(*norm->proto, "epsilon", 1e-5f);
            const auto& scale = constants_.at(norm->inputs[1]).data;
            const auto& shift = constants_.at(norm->inputs[2]).data;
            const auto& mean = constants_.at(norm->inputs[3]).data;
            const auto& var = constants_.at(norm->inputs[4]).data;
            const int64_t channels = weights.shape[0];
            // Weights of shape {8, 4, 3, 3} hold 288 values, 36 for each of the 8 output channels.
            const int64_t perChannel = weights.size() / std::max<int64_t>(channels, 1);
            // The folding loop indexes all four vectors by output channel, so unless their lengths
            // agree the normalisation stays a separate node.
            if (int64_t(scale.size()) == channels && scale.size() == shift.size() && scale.size() == mean.size() &&
                scale.size() == var.size()) {
                // Works on copies, since another convolution may share the original weights.
                Tensor w = weights;
                Tensor b = Tensor::floats({channels});
                if (conv.inputs.size() > 2) b.data = constants_.at(conv.inputs[2]).data;
                for (int64_t o = 0; o < channels; ++o) {
                    // Normalising (Wx + b) gives (Wx + b - mean) * k + shift, which equals (kW)x +
                    // (b - mean) * k + shift. With k = 2, b = 1, mean = 3 and shift = 5 the new
                    // bias is 1; for Wx = 4 both forms give 9.
                    const float k = scale[std::size_t(o)] / std::sqrt(var[std::size_t(o)] + eps);
                    for (int64_t i = 0; i < perChannel; ++i) w.data[std::size_t(o * perChannel + i)] *= k;
                    b.data[std::size_t(o)] =
                        (b.data[std::size_t(o)] - mean[std::size_t(o)]) * k + shift[std::size_t(o)];
                }
                // The counter gives two convolutions with shared weights separate names, such as
                // w#fused0 and w#fused1.
                const std::string tag = "#fused" + std::to_string(fresh++);
                constants_[conv.inputs[1] + tag] = std::move(w);
                constants_[conv.inputs[1] + tag + "b"] = std::move(b);
                conv.inputs.resize(3);
                conv.inputs[1] += tag;
                conv.inputs[2] = conv.inputs[1] + "b";
                // Taking the normalisation's output name lets the searches for a Relu or a sum
                // below look past the folded node.
                conv.outputs[0] = norm->outputs[0];
                folded.insert(norm);
            }
        }
        if (Node* relu = soleReader(conv.outputs[0], "Relu"); relu && relu->outputs.size() == 1) {
            conv.relu = true;
            conv.outputs[0] = relu->outputs[0];
            folded.insert(relu);
        } else if (Node* sum = soleSummand(conv.outputs[0]); sum && !movedTo.count(sum)) {
            // A residual sum (and the clamp after it) is done as the convolution writes its
            // output; the convolution then runs where the sum stood, once the other summand exists.
            const std::string& other = sum->inputs[0] == conv.outputs[0] ? sum->inputs[1] : sum->inputs[0];
            // Fills a missing bias with an empty name, so that the residual is always the fourth
            // input, where the Conv handler looks for it.
            conv.inputs.resize(3);
            conv.inputs.push_back(other);
            conv.outputs[0] = sum->outputs[0];
            // When two convolutions feed one Add, the first in the list takes the sum, and the
            // test above keeps the second from claiming it too. The second simply becomes the
            // residual.
            movedTo[sum] = &conv;
            if (Node* clamp = soleReader(conv.outputs[0], "Relu"); clamp && clamp->outputs.size() == 1) {
                conv.relu = true;
                conv.outputs[0] = clamp->outputs[0];
                folded.insert(clamp);
            }
        }
        // Looked up again because folding may have given the convolution new weights, and the
        // prepared form has to be made from those.
        const Tensor& w = constants_.at(conv.inputs[1]);
        if (w.shape.size() == 4) {
            const int64_t group = std::max<int64_t>(1, intAttr(*conv.proto, "group", 1));
            // The input size is not known at load time, so height and width are passed as 1. The
            // channels follow from the weights, to satisfy the check in convShape(): w[1] = 4 with
            // 2 groups means 8 channels.
            const ConvShape shape = convShape(*conv.proto, {1, w.shape[1] * group, 1, 1}, w.shape);
            // Weights go into the Winograd domain once here rather than on every run.
            if (takesWinograd(shape))
                conv.prepared = std::make_shared<const std::vector<float>>(
                    winogradWeights(w.data.data(), shape.outChannels, shape.channels));
        }
    }
    std::set<const Node*> moved;
    for (const auto& [sum, conv] : movedTo) moved.insert(conv);
    std::vector<Node> kept;
    for (auto& node : nodes_) {
        // Puts a moved convolution into the slot of its sum and skips its old slot. The list Conv
        // A, Conv B, Add, Relu becomes B, A, where A adds B's output and clamps, so B is ready
        // when A runs.
        if (const auto it = movedTo.find(&node); it != movedTo.end()) kept.push_back(std::move(*it->second));
        else if (!folded.count(&node) && !moved.count(&node)) kept.push_back(std::move(node));
    }
    nodes_ = std::move(kept);
    // Weights that only the folded forms read are dropped.
    std::set<std::string> used(outputs_.begin(), outputs_.end());
    // The graph's outputs are kept as well, since an output may itself be a constant that run()
    // has to return.
    for (const auto& node : nodes_) used.insert(node.inputs.begin(), node.inputs.end());
    for (auto it = constants_.begin(); it != constants_.end();)
        it = used.count(it->first) ? std::next(it) : constants_.erase(it);
}

const Tensor* OnnxGraph::constant(const std::string& name) const {
    const auto it = constants_.find(name);
    return it == constants_.end() ? nullptr : &it->second;
}

// Takes `known` by value because entries are used up along the way. A caller may supply or ask for
// intermediate tensors too, but a name that vanished in fusing has no producer: once a Relu is
// folded in, the convolution's unclamped output cannot be requested.
std::map<std::string, Tensor> OnnxGraph::run(std::map<std::string, Tensor> known,
                                             const std::vector<std::string>& wanted) const {
    // Which nodes the wanted tensors need, stopping at what is known.
    std::map<std::string, std::size_t> producer;
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        for (const auto& out : nodes_[i].outputs) producer[out] = i;
    std::vector<bool> needed(nodes_.size(), false);
    std::vector<std::string> stack(wanted.begin(), wanted.end());
    std::set<std::string> seen;
    // Walks backwards from the wanted names. Supplying an intermediate tensor therefore skips the
    // nodes that lead only to it, and `seen` keeps a shared tensor from being followed twice.
    while (!stack.empty()) {
        const std::string name = stack.back();
        stack.pop_back();
        if (name.empty() || !seen.insert(name).second || known.count(name) || constants_.count(name)) continue;
        const auto it = producer.find(name);
        if (it == producer.end()) fail("нет входа " + name);
        needed[it->second] = true;
        for (const auto& in : nodes_[it->second].inputs) stack.push_back(in);
    }
    // Later nodes overwrite earlier ones, so each name ends with its last reader. Skipped nodes do
    // not count, or they would keep tensors alive for nothing.
    std::map<std::string, std::size_t> lastUse;
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        if (needed[i])
            for (const auto& in : nodes_[i].inputs) lastUse[in] = i;
    const std::set<std::string> keep(wanted.begin(), wanted.end());
    SpareBuffers& spares = spareBuffers();
    // Empties the pool whenever run() is left, also by an exception, so that buffers do not stay
    // allocated between runs.
    struct Release {
        SpareBuffers& spares;
        ~Release() { spares.free.clear(); }
    } release{spares};

    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (!needed[i]) continue;
        const Node& node = nodes_[i];
        std::vector<const Tensor*> in;
        for (const auto& name : node.inputs) {
            if (name.empty()) {
                in.push_back(nullptr);
                continue;
            }
            auto it = known.find(name);
            if (it != known.end()) {
                in.push_back(&it->second);
                continue;
            }
            const Tensor* c = constant(name);
            if (!c) fail("нет значения " + name);
            in.push_back(c);
        }
        // The first input may be given to the handler for writing in place if nobody needs it
        // afterwards: it is not wanted, this is its last reader, and the node names it once. For
        // Add(x, x) the count is 2, so x stays intact. Constants are not in `known` and so are
        // never handed over.
        Tensor owned;
        bool handOver = false;
        if (!node.inputs.empty() && !node.inputs[0].empty() && !keep.count(node.inputs[0]) &&
            lastUse[node.inputs[0]] == i && std::count(node.inputs.begin(), node.inputs.end(), node.inputs[0]) == 1) {
            auto it = known.find(node.inputs[0]);
            if (it != known.end()) {
                owned = std::move(it->second);
                known.erase(it);
                // The map entry is gone, so the pointer collected above has to be redirected to
                // the local tensor.
                in[0] = &owned;
                handOver = true;
            }
        }
        auto results = node.run(interpreter::OperatorCall{
            *node.proto, in, node.prepared ? node.prepared->data() : nullptr, handOver ? &owned : nullptr, node.relu});
        // Storage that the handler did not take over goes back to the pool.
        if (handOver && !owned.isInt) spares.give(std::move(owned.data));
        for (const auto& name : node.inputs) {
            // Freed only after the handler has returned, because `in` points into these entries. A
            // name listed twice is simply not found the second time.
            if (keep.count(name) || lastUse[name] != i) continue;
            if (auto it = known.find(name); it != known.end()) {
                if (!it->second.isInt) spares.give(std::move(it->second.data));
                known.erase(it);
            }
        }
        // Outputs the handler did not produce stay undefined. A computed output replaces a
        // supplied tensor of the same name, which can happen when another output of the node was
        // needed.
        for (std::size_t k = 0; k < node.outputs.size() && k < results.size(); ++k)
            if (!node.outputs[k].empty()) known[node.outputs[k]] = std::move(results[k]);
    }
    std::map<std::string, Tensor> out;
    for (const auto& name : wanted) {
        auto it = known.find(name);
        if (it != known.end()) out[name] = std::move(it->second);
        else if (const Tensor* c = constant(name)) out[name] = *c;
        else fail("нет выхода " + name);
    }
    return out;
}

}  // namespace zelmor::diarization
