/*
 * Tests the ONNX interpreter and the two networks built on it. Numerical tests rebuild their
 * inputs from formulas and compare the outputs with stored references, within a small tolerance.
 * Operator tests instead assemble one-node models in memory with protobuf, serialise them and pass
 * them through OnnxGraph::load and run, either to compare exact results or to see that bad graphs
 * raise DiarizationError. The last test needs no model: it feeds hand-made class probabilities
 * straight to the decoder that turns them into speaker activity.
 */
#include "DiarizationEngine.h"
#include "Fbank.h"
#include "Networks.h"
#include "NpyArchive.h"
#include "OnnxGraph.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include <array>
#include <map>
#include <cmath>
#include <tuple>

using namespace zelmor;
using namespace zelmor::diarization;

namespace {

QByteArray data(const char* name)
{
    return test::readFile(test::sourceDir() + QStringLiteral("/tests/diarization/data/") + QLatin1String(name));
}

// The same inputs as make_fixtures.py builds, so that only outputs are stored.
std::vector<float> testSignal(std::size_t count)
{
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double n = double(i);
        // A steady tone plus a weaker one whose pitch climbs, since its phase grows with the
        // square of n. The sum stays within 0.6 of zero. Any change to the numbers invalidates the
        // stored outputs.
        out[i] = float(0.4 * std::sin(0.013 * n) + 0.2 * std::sin(0.00091 * n * (1.0 + n / 40000.0)));
    }
    return out;
}

std::vector<float> testFeatures(std::size_t frames)
{
    // Laid out frame by frame: bin 3 of frame 2 is at index 2 * bins + 3. The formula has to stay
    // equal to the one that produced the references.
    std::vector<float> out(frames * Fbank::bins);
    for (std::size_t t = 0; t < frames; ++t)
        for (std::size_t b = 0; b < std::size_t(Fbank::bins); ++b)
            out[t * Fbank::bins + b] = float(std::sin(0.05 * double(t) * (1 + double(b) / 17.0)) + 0.3 * std::cos(0.7 * double(b) + 0.11 * double(t)));
    return out;
}

double worstDifference(const std::vector<float>& actual, const std::vector<double>& expected)
{
    // ASSERT cannot be used in a function that returns a value, so a size mismatch is recorded
    // here and the loop stops at the shorter of the two vectors.
    EXPECT_EQ(actual.size(), expected.size());
    double worst = 0;
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
        worst = std::max(worst, std::abs(double(actual[i]) - expected[i]));
    return worst;
}

}  // namespace

// Reference outputs are PyTorch's for small networks with the real layer types (make_fixtures.py),
// exported as the published files are: the segmentation at each opset it has come at.
TEST(Networks, SegmentationMatchesPyTorch)
{
    const auto reference = readNpz(data("networks.npz"));
    for (const char* file : {"segmentation-tiny-13.onnx", "segmentation-tiny-15.onnx", "segmentation-tiny-18.onnx"}) {
        SCOPED_TRACE(file);
        // One loaded network serves both lengths below, so nothing about the window length may
        // stick from the first run to the second.
        const SegmentationNetwork network(OnnxGraph::load(data(file)));
        struct Case {
            std::size_t samples;
            const char* expected;
            // Zero means that no fixed number is demanded; the frame count is then compared only
            // with the reference's shape.
            std::size_t frames;
        };
        // A full 10 s window gives the real network's 589 frames; a shorter one works as well.
        for (const Case& c : {Case{160000, "segmentation", 589}, Case{48000, "segmentation_short", 0}}) {
            SCOPED_TRACE(c.expected);
            const auto& expected = reference.at(QString::fromLatin1(c.expected));
            const auto samples = testSignal(c.samples);
            // Filled in by run(), as the returned vector is flat and does not carry its own frame
            // count.
            std::size_t frames = 0;
            const auto out = network.run(samples.data(), samples.size(), frames);
            EXPECT_EQ(frames, std::size_t(expected.shape[0]));
            if (c.frames) {
                EXPECT_EQ(frames, c.frames);
            }
            EXPECT_LT(worstDifference(out, expected.values), 1e-4);
        }
    }
}

// The embedding file ends, after its last linear layer, in the subtraction of a mean vector; the
// pooled embedding goes through it as the whole network does.
TEST(Networks, EmbeddingMatchesPyTorchWholeAndPooledUnderWeights)
{
    const auto reference = readNpz(data("networks.npz"));
    const EmbeddingNetwork network(OnnxGraph::load(data("embedding-tiny.onnx")));
    const auto features = testFeatures(203);
    EXPECT_LT(worstDifference(network.runWhole(features, 203), reference.at(QStringLiteral("embedding_full")).values), 1e-4);

    // The backbone runs once, and its map is then pooled twice, under a different row of weights
    // each time.
    const auto map = network.backbone(features, 203);
    const auto& weights = reference.at(QStringLiteral("weights"));
    const auto& expected = reference.at(QStringLiteral("embedding_masked"));
    // The rows of weights are cut out below in steps of map.frames; with another width the second
    // row would start in the wrong place, so the test stops here.
    ASSERT_EQ(map.frames, std::size_t(weights.shape[1]));
    for (std::size_t s = 0; s < 2; ++s) {
        // Row s covers s * frames up to (s + 1) * frames, one weight for each frame of the map.
        std::vector<float> w(weights.values.begin() + std::ptrdiff_t(s * map.frames),
                             weights.values.begin() + std::ptrdiff_t((s + 1) * map.frames));
        const auto embedding = network.embed(map, w);
        ASSERT_EQ(embedding.size(), 256u);
        // The expected embeddings lie one after the other: the second occupies values 256 to 511.
        std::vector<double> want(expected.values.begin() + std::ptrdiff_t(s * 256), expected.values.begin() + std::ptrdiff_t((s + 1) * 256));
        EXPECT_LT(worstDifference(embedding, want), 1e-4);
    }
}

TEST(Networks, BrokenModelsAreRefused)
{
    // The length is given explicitly, so the bytes are taken as they are and not as a C string.
    EXPECT_THROW(OnnxGraph::load(QByteArray("\x08\x07garbage", 9)), DiarizationError);
    // The segmentation network has no statistics layer to split at.
    EXPECT_THROW(EmbeddingNetwork(OnnxGraph::load(data("segmentation-tiny-13.onnx"))), DiarizationError);
}

namespace {

// A graph of one node: the float input `x` and, after it, the given 64-bit integer vectors as
// constants; its output `y`.
QByteArray oneNodeGraph(const std::string& op, int opset, const std::vector<std::vector<int64_t>>& constants,
                        const std::vector<int64_t>& axes = {}, int64_t keepdims = -1, const std::string& domain = {})
{
    onnx::ModelProto model;
    model.set_ir_version(8);
    // The opset decides which form of an operator is meant: ReduceMean takes its axes as an
    // attribute at 13 and as an input at 18.
    model.add_opset_import()->set_version(opset);
    auto* graph = model.mutable_graph();
    graph->add_input()->set_name("x");
    graph->add_output()->set_name("y");
    auto* node = graph->add_node();
    node->set_op_type(op);
    node->set_domain(domain);
    node->add_input("x");
    node->add_output("y");
    // Constants are named "0", "1" and so on, and are attached after `x` in the same order, which
    // is what gives each its role, as ONNX inputs are positional.
    for (std::size_t i = 0; i < constants.size(); ++i) {
        auto* tensor = graph->add_initializer();
        tensor->set_name(std::to_string(i));
        tensor->set_data_type(onnx::TensorProto::INT64);
        tensor->add_dims(int64_t(constants[i].size()));
        for (int64_t v : constants[i])
            tensor->add_int64_data(v);
        node->add_input(tensor->name());
    }
    // An empty list leaves the attribute out altogether, which is how the cases with axes as an
    // input, or with none, are made.
    if (!axes.empty()) {
        auto* a = node->add_attribute();
        a->set_name("axes");
        a->set_type(onnx::AttributeProto::INTS);
        for (int64_t v : axes)
            a->add_ints(v);
    }
    // A negative value leaves the attribute out; Expand has no such attribute, so its cases pass
    // -1.
    if (keepdims >= 0) {
        auto* a = node->add_attribute();
        a->set_name("keepdims");
        a->set_type(onnx::AttributeProto::INT);
        a->set_i(keepdims);
    }
    const std::string bytes = model.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

}  // namespace

// Operators whose form changed between opsets, and the one that builds a recurrent layer's zero
// state in some exports, on x = 1, 2, ..., 6.
TEST(Networks, OperatorsInEachForm)
{
    struct Case {
        const char* label;
        const char* op;
        // Also selects how the axes are passed: through `constants` for the input form, through
        // `axes` for the attribute form.
        int opset;
        std::vector<int64_t> xShape;
        std::vector<std::vector<int64_t>> constants;
        std::vector<int64_t> axes;
        int64_t keepdims;
        std::vector<int64_t> shape;
        std::vector<float> values;
    };
    // As a 2 by 3 tensor x has the rows 1 2 3 and 4 5 6. The mean along axis 1, or -1 counted from
    // the end, is 2 and 5; over everything it is 21 / 6 = 3.5. The product along axis 0 is 1*4,
    // 2*5, 3*6. Expand broadcasts both ways: asking {1, 3} of a {2, 3} tensor leaves it {2, 3}, as
    // an axis of one in the request does not shrink the input.
    const std::vector<Case> cases = {
        {"mean, axes attribute", "ReduceMean", 13, {2, 3}, {}, {1}, 0, {2}, {2, 5}},
        {"mean, axes input", "ReduceMean", 18, {2, 3}, {{-1}}, {}, 0, {2}, {2, 5}},
        {"mean, no axes", "ReduceMean", 18, {2, 3}, {}, {}, 1, {1, 1}, {3.5f}},
        {"product, axes attribute", "ReduceProd", 13, {2, 3}, {}, {0}, 0, {3}, {4, 10, 18}},
        {"product, axes input", "ReduceProd", 18, {2, 3}, {{0}}, {}, 1, {1, 3}, {4, 10, 18}},
        {"expand to a new leading axis", "Expand", 13, {2, 3}, {{2, 1, 1}}, {}, -1, {2, 2, 3}, {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}},
        {"expand along an axis of one", "Expand", 13, {3, 1, 2}, {{3, 2, 1}}, {}, -1, {3, 2, 2}, {1, 2, 1, 2, 3, 4, 3, 4, 5, 6, 5, 6}},
        {"expand keeps longer axes", "Expand", 13, {2, 3}, {{1, 3}}, {}, -1, {2, 3}, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto graph = OnnxGraph::load(oneNodeGraph(c.op, c.opset, c.constants, c.axes, c.keepdims));
        auto out = graph->run({{"x", Tensor::floats(c.xShape, {1, 2, 3, 4, 5, 6})}}, {"y"});
        EXPECT_EQ(out.at("y").shape, c.shape);
        // Compared exactly, without a tolerance: the expected values are whole numbers or 3.5,
        // which a float holds exactly.
        EXPECT_EQ(out.at("y").data, c.values);
    }
}

namespace {

// One node of `op` over the named inputs: those in `constants` are 64-bit integer vectors stored
// in the file, the others are float inputs of the graph. Attributes are integers (one value) or
// integer lists.
struct Attribute {
    std::string name;
    std::vector<int64_t> values;
    // When false, only the first of `values` is written, as a single integer.
    bool list = true;
};

QByteArray nodeGraph(const std::string& op, const std::vector<std::string>& inputs,
                     const std::map<std::string, std::vector<int64_t>>& constants, const std::vector<Attribute>& attributes)
{
    onnx::ModelProto model;
    model.set_ir_version(8);
    // At opset 13 Squeeze, Unsqueeze and ReduceSum take their axes as an input, which is why those
    // cases carry them as constants and not as attributes.
    model.add_opset_import()->set_version(13);
    auto* graph = model.mutable_graph();
    graph->add_output()->set_name("y");
    auto* node = graph->add_node();
    node->set_op_type(op);
    node->add_output("y");
    for (const std::string& name : inputs) {
        node->add_input(name);
        const auto c = constants.find(name);
        // A name that is not a constant is declared as an input of the graph, and the caller has
        // to supply a tensor for it at the run.
        if (c == constants.end()) {
            graph->add_input()->set_name(name);
            continue;
        }
        auto* tensor = graph->add_initializer();
        tensor->set_name(name);
        tensor->set_data_type(onnx::TensorProto::INT64);
        tensor->add_dims(int64_t(c->second.size()));
        for (int64_t v : c->second)
            tensor->add_int64_data(v);
    }
    for (const Attribute& attribute : attributes) {
        auto* a = node->add_attribute();
        a->set_name(attribute.name);
        a->set_type(attribute.list ? onnx::AttributeProto::INTS : onnx::AttributeProto::INT);
        // at(0) throws on an empty list, so a badly written case shows up at once.
        if (attribute.list)
            for (int64_t v : attribute.values)
                a->add_ints(v);
        else
            a->set_i(attribute.values.at(0));
    }
    const std::string bytes = model.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

}  // namespace

// A hostile graph (only hash-checked files reach the interpreter, so this is the second line) is
// refused with the engine's error, at load or at its run, never read or written past a tensor's
// end, divided by zero or filled to gigabytes.
TEST(Networks, HostileGraphsFailWithTheEnginesError)
{
    struct Case {
        const char* label;
        std::string op;
        std::vector<std::string> inputs;
        std::map<std::string, std::vector<int64_t>> constants;
        std::vector<Attribute> attributes;
        // Unused by the ConstantOfShape cases, whose only input is a constant.
        std::vector<int64_t> xShape;  // of every float input
        std::vector<int64_t> x2Shape = {};  // of "x2", when it differs
    };
    // Two such sizes multiply to 10^10 elements, about 40 GB as floats, so the refusal has to come
    // before the memory is asked for.
    const int64_t huge = 100000;
    // Several cases sit just past a limit: for a tensor of rank 2 the valid axes are -2 to 1, and
    // Softmax is given 2, ReduceSum -3. Others would pass a simpler check. The sizes -2 and -3
    // multiply to 6, the element count of the input, so comparing products is not enough. A window
    // of 9 over 4 values would give 4 - 9 + 1 = -4 outputs.
    const std::vector<Case> cases = {
        {"a pool with a zero stride", "MaxPool", {"x"}, {}, {{"kernel_shape", {2}}, {"strides", {0}}}, {1, 1, 4}},
        {"a pool with a stride for another rank", "MaxPool", {"x"}, {}, {{"kernel_shape", {2}}, {"strides", {1, 1}}}, {1, 1, 4}},
        {"a pool wider than its input", "MaxPool", {"x"}, {}, {{"kernel_shape", {9}}}, {1, 1, 4}},
        {"a pool over a tensor without planes", "MaxPool", {"x"}, {}, {{"kernel_shape", {}}}, {4}},
        {"a permutation out of range", "Transpose", {"x"}, {}, {{"perm", {0, 5}}}, {2, 3}},
        {"a permutation that repeats an axis", "Transpose", {"x"}, {}, {{"perm", {1, 1}}}, {2, 3}},
        {"a permutation of another rank", "Transpose", {"x"}, {}, {{"perm", {1, 0, 2}}}, {2, 3}},
        {"a new axis out of range", "Unsqueeze", {"x", "axes"}, {{"axes", {7}}}, {}, {2, 3}},
        {"a new axis named twice", "Unsqueeze", {"x", "axes"}, {{"axes", {0, 0}}}, {}, {2, 3}},
        {"an axis dropped that is not of one", "Squeeze", {"x", "axes"}, {{"axes", {0}}}, {}, {2, 3}},
        {"a flattening axis out of range", "Flatten", {"x"}, {}, {{"axis", {5}, false}}, {2, 3}},
        {"a concatenation axis out of range", "Concat", {"x", "x2"}, {}, {{"axis", {2}, false}}, {2, 3}},
        {"a concatenation of other ranks", "Concat", {"x", "c"}, {{"c", {1, 2, 3, 4}}}, {{"axis", {0}, false}}, {2, 3}},
        {"a concatenation of other widths", "Concat", {"x", "x2"}, {}, {{"axis", {0}, false}}, {2, 3}, {2, 2}},
        {"a slice with fewer ends than starts", "Slice", {"x", "s", "e"}, {{"s", {0, 0}}, {"e", {1}}}, {}, {2, 3}},
        {"a slice axis out of range", "Slice", {"x", "s", "e", "a"}, {{"s", {0}}, {"e", {1}}, {"a", {4}}}, {}, {2, 3}},
        {"a gathering axis out of range", "Gather", {"x", "i"}, {{"i", {0}}}, {{"axis", {3}, false}}, {2, 3}},
        {"a softmax axis out of range", "Softmax", {"x"}, {}, {{"axis", {2}, false}}, {2, 3}},
        {"a reduction axis out of range", "ReduceSum", {"x", "a"}, {{"a", {-3}}}, {}, {2, 3}},
        {"a reshape that copies an axis beyond the input", "Reshape", {"x", "s"}, {{"s", {0, 0, 0}}}, {}, {6}},
        {"a reshape to negative sizes", "Reshape", {"x", "s"}, {{"s", {-2, -3}}}, {}, {6}},
        {"a product of vectors", "Gemm", {"x", "x2"}, {}, {}, {6}},
        {"a constant of 10^10 elements", "ConstantOfShape", {"s"}, {{"s", {huge, huge}}}, {}, {1}},
        {"a constant of a negative size", "ConstantOfShape", {"s"}, {{"s", {-1, 4}}}, {}, {1}},
        {"an expansion to 10^10 elements", "Expand", {"x", "s"}, {{"s", {huge, huge}}}, {}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Loading and running share one lambda because a case may be refused at either step.
        const auto run = [&] {
            const auto graph = OnnxGraph::load(nodeGraph(c.op, c.inputs, c.constants, c.attributes));
            std::map<std::string, Tensor> known;
            // These cases turn on shapes, so the tensors are made from a shape alone, with no
            // values given.
            for (const std::string& name : graph->inputs())
                known.emplace(name, Tensor::floats(name == "x2" && !c.x2Shape.empty() ? c.x2Shape : c.xShape));
            graph->run(known, {"y"});
        };
        // The type matters as well: a std::bad_alloc or std::out_of_range escaping from the
        // interpreter would fail the case.
        EXPECT_THROW(run(), DiarizationError);
    }
}

// An operator the interpreter lacks fails the loading and names itself.
TEST(Networks, UnsupportedOperatorsFailAtLoad)
{
    // An operator outside the default ONNX domain has to be reported with its domain in front, so
    // that it is not mistaken for a standard one.
    for (const auto& [op, domain, named] :
         {std::tuple{"Softplus", "", "Softplus"}, std::tuple{"FusedMatMul", "com.microsoft", "com.microsoft.FusedMatMul"}}) {
        SCOPED_TRACE(op);
        try {
            // The graph is never run, so the exception can only come from building or loading it.
            OnnxGraph::load(oneNodeGraph(op, 13, {}, {}, -1, domain));
            // Reached only when load() returns normally.
            ADD_FAILURE() << "loaded";
        } catch (const DiarizationError& e) {
            // The search includes the word before the name, so the name has to appear as the
            // operator in the message and not by chance elsewhere.
            EXPECT_NE(std::string(e.what()).find(std::string("оператор ") + named), std::string::npos) << e.what();
        }
    }
}

// The powerset is decoded as the network was trained: the frame's most likely class, not each
// speaker's probability summed over the classes that hold them.
TEST(Networks, PowersetDecodesToTheMostLikelyClass)
{
    struct Case {
        const char* label;
        std::array<float, SegmentationNetwork::classes> probabilities;  // nobody, 1, 2, 3, 1+2, 1+3, 2+3
        std::array<float, SegmentationNetwork::speakers> activity;
    };
    // In the first case speaker 1 sums to 0.4 + 0.3 = 0.7 and speaker 2 to 0.6, yet the likeliest
    // class is speaker 1 alone at 0.4. In the second, speaker 1 sums to 0.6 but nobody leads with
    // 0.4. In the tie, 1+3 and 2+3 both have 0.5 and the earlier class wins, giving {1, 0, 1}.
    const std::vector<Case> cases = {
        {"one speaker, though both sum above one half", {0.0f, 0.4f, 0.3f, 0.0f, 0.3f, 0.0f, 0.0f}, {1, 0, 0}},
        {"nobody, though a speaker sums above one half", {0.4f, 0.3f, 0.0f, 0.0f, 0.15f, 0.15f, 0.0f}, {0, 0, 0}},
        {"a pair", {0.1f, 0.2f, 0.2f, 0.0f, 0.5f, 0.0f, 0.0f}, {1, 1, 0}},
        {"the third speaker", {0.0f, 0.0f, 0.0f, 0.9f, 0.0f, 0.05f, 0.05f}, {0, 0, 1}},
        {"a tie goes to the first class", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f}, {1, 0, 1}},
    };
    // The cases are joined as consecutive frames of a single call, so the test also covers the
    // step from one frame to the next.
    std::vector<float> logProbs;
    std::vector<float> expected;
    for (const Case& c : cases) {
        // The logarithm of 0 is minus infinity; the floor of 1e-9 keeps it finite, at about -20.7,
        // far below the other classes.
        for (float p : c.probabilities)
            logProbs.push_back(std::log(std::max(p, 1e-9f)));
        expected.insert(expected.end(), c.activity.begin(), c.activity.end());
    }
    const auto activity = SegmentationNetwork::speakerActivity(logProbs, cases.size());
    ASSERT_EQ(activity.size(), expected.size());
    for (std::size_t t = 0; t < cases.size(); ++t) {
        SCOPED_TRACE(cases[t].label);
        // Activity is a hard 0 or 1 for each speaker, so exact comparison is right here.
        for (std::size_t s = 0; s < std::size_t(SegmentationNetwork::speakers); ++s)
            EXPECT_EQ(activity[t * SegmentationNetwork::speakers + s], expected[t * SegmentationNetwork::speakers + s]) << s;
    }
}
