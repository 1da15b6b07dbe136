"""The voice networks' layer types, and their export in the form the published model files have.

Shared by the test fixtures (make_fixtures.py, make_voice_networks.py, small sizes) and the
benchmark (bench/diarization/make_models.py, the real sizes). Needs Debian's python3-torch and
python3-onnx.

- Segmentation: waveform `x` (N, 1, T) in, per-frame log-probabilities `y` (N, frames, 7) out, at
  ONNX opset 13, 15 or 18. Debian's exporter stops at 17, so an 18 graph is exported at 17 and then
  rewritten where operators changed form at 18 (the reductions' axes become an input, Split names
  its number of outputs).
- Embedding: filter-bank frames `feats` (B, T, 80) in, `embs` (B, 256) out, at opset 14 with
  constant folding, the model wrapped so that a mean vector is taken off its last linear layer's
  output.
"""
import io
import math

import numpy as np
import onnx
import torch
import torch.nn as nn
import torch.nn.functional as F
from onnx import helper, numpy_helper


class SincFilters(nn.Module):
    """Learnable band-pass filters computed from their edges at run time."""

    def __init__(self, n_filters, kernel_size=251, sample_rate=16000):
        super().__init__()
        self.kernel_size, self.sample_rate = kernel_size, sample_rate
        half = n_filters // 2
        edges = torch.linspace(30.0, 7000.0, half + 1)
        self.low_hz_ = nn.Parameter(edges[:-1].view(-1, 1))
        self.band_hz_ = nn.Parameter((edges[1:] - edges[:-1]).view(-1, 1))
        n_lin = torch.linspace(0, kernel_size / 2 - 1, steps=kernel_size // 2)
        self.register_buffer("window_", 0.54 - 0.46 * torch.cos(2 * math.pi * n_lin / kernel_size))
        n = (kernel_size - 1) / 2.0
        self.register_buffer("n_", 2 * math.pi * torch.arange(-n, 0).view(1, -1) / sample_rate)

    def forward(self, x):
        low = 50 + torch.abs(self.low_hz_)
        high = torch.clamp(low + 50 + torch.abs(self.band_hz_), 50, self.sample_rate / 2)
        band = (high - low)[:, 0]
        ft_low, ft_high = torch.matmul(low, self.n_), torch.matmul(high, self.n_)
        left = ((torch.sin(ft_high) - torch.sin(ft_low)) / (self.n_ / 2)) * self.window_
        cos_f = torch.cat([left, 2 * band.view(-1, 1), torch.flip(left, dims=[1])], dim=1) / (2 * band[:, None])
        left = ((torch.cos(ft_low) - torch.cos(ft_high)) / (self.n_ / 2)) * self.window_
        sin_f = torch.cat([left, torch.zeros_like(band.view(-1, 1)), -torch.flip(left, dims=[1])], dim=1) / (2 * band[:, None])
        return F.conv1d(x, torch.cat([cos_f, sin_f], dim=0).view(-1, 1, self.kernel_size), stride=10)


class Segmentation(nn.Module):
    """Sinc filters, two convolutions, bidirectional recurrent layers, linear layers, seven classes.

    With `expand_state` the recurrent layers get their zero state built by Expand from the batch
    size, as some exports have it, instead of the exporter's own ConstantOfShape."""

    def __init__(self, filters, channels, hidden, layers, linear, expand_state=False):
        super().__init__()
        self.wav_norm = nn.InstanceNorm1d(1, affine=True)
        self.sinc = SincFilters(filters)
        self.conv = nn.ModuleList([nn.Conv1d(filters, channels, 5), nn.Conv1d(channels, channels, 5)])
        self.norm = nn.ModuleList([nn.InstanceNorm1d(c, affine=True) for c in (filters, channels, channels)])
        self.lstm = nn.LSTM(channels, hidden, num_layers=layers, bidirectional=True, batch_first=True)
        self.linear = nn.ModuleList([nn.Linear(2 * hidden, linear), nn.Linear(linear, linear)])
        self.classifier = nn.Linear(linear, 7)
        self.expand_state = expand_state

    def forward(self, w):
        x = F.leaky_relu(self.norm[0](F.max_pool1d(torch.abs(self.sinc(self.wav_norm(w))), 3, stride=3)))
        for conv, norm in zip(self.conv, self.norm[1:]):
            x = F.leaky_relu(norm(F.max_pool1d(conv(x), 3, stride=3)))
        x = x.transpose(1, 2)
        if self.expand_state:
            shape = (2 * self.lstm.num_layers, x.size(0), self.lstm.hidden_size)
            zero = x.new_zeros(1, 1, 1).expand(shape)
            x, _ = self.lstm(x, (zero, zero))
        else:
            x, _ = self.lstm(x)
        for linear in self.linear:
            x = F.leaky_relu(linear(x))
        return F.log_softmax(self.classifier(x), dim=-1)


class Block(nn.Module):
    def __init__(self, cin, cout, stride):
        super().__init__()
        self.conv1 = nn.Conv2d(cin, cout, 3, stride, 1, bias=False)
        self.bn1 = nn.BatchNorm2d(cout)
        self.conv2 = nn.Conv2d(cout, cout, 3, 1, 1, bias=False)
        self.bn2 = nn.BatchNorm2d(cout)
        self.shortcut = nn.Sequential()
        if stride != 1 or cin != cout:
            self.shortcut = nn.Sequential(nn.Conv2d(cin, cout, 1, stride, bias=False), nn.BatchNorm2d(cout))

    def forward(self, x):
        return F.relu(self.bn2(self.conv2(F.relu(self.bn1(self.conv1(x))))) + self.shortcut(x))


def pooled_stats(out, weights=None):
    """Mean and standard deviation over the last axis, flattened; `weights` (frames,) weighs the
    frames as the engine pools one speaker's part of a window."""
    if weights is None:
        mean = out.mean(dim=-1).flatten(start_dim=1)
        std = torch.sqrt(torch.var(out, dim=-1) + 1e-7).flatten(start_dim=1)
        return torch.cat([mean, std], dim=1)
    seq = out.reshape(out.shape[0], -1, out.shape[-1])
    w = weights.view(1, 1, -1)
    v1 = w.sum(dim=2) + 1e-8
    mean = torch.sum(seq * w, dim=2) / v1
    v2 = torch.square(w).sum(dim=2)
    var = torch.sum(torch.square(seq - mean.unsqueeze(2)) * w, dim=2) / (v1 - v2 / v1 + 1e-8)
    return torch.cat([mean, torch.sqrt(var)], dim=1)


class ResNet(nn.Module):
    """Residual convolutions over the filter bank, statistics pooling, one linear layer `seg_1`."""

    def __init__(self, widths, blocks, bins=80, dim=256):
        super().__init__()
        self.conv1 = nn.Conv2d(1, widths[0], 3, 1, 1, bias=False)
        self.bn1 = nn.BatchNorm2d(widths[0])
        layers, cin = [], widths[0]
        for stage, (cout, count) in enumerate(zip(widths, blocks)):
            for i in range(count):
                layers.append(Block(cin, cout, 2 if stage > 0 and i == 0 else 1))
                cin = cout
        self.layers = nn.Sequential(*layers)
        self.seg_1 = nn.Linear(2 * cin * (bins // 2 ** (len(blocks) - 1)), dim)

    def backbone(self, feats):
        return self.layers(F.relu(self.bn1(self.conv1(feats.permute(0, 2, 1).unsqueeze(1)))))

    def forward(self, feats):
        return self.seg_1(pooled_stats(self.backbone(feats)))


class MeanRemoved(nn.Module):
    """The embedding model as it is exported: `embs = seg_1(stats) - mean_vec`."""

    def __init__(self, model, mean_vec):
        super().__init__()
        self.model = model
        self.register_buffer("mean_vec", torch.as_tensor(mean_vec, dtype=torch.float32))

    def forward(self, feats):
        return self.model(feats) - self.mean_vec


AXES_BECAME_INPUT = {"ReduceL1", "ReduceL2", "ReduceLogSum", "ReduceLogSumExp", "ReduceMax", "ReduceMean",
                     "ReduceMin", "ReduceProd", "ReduceSumSquare"}


def to_opset_18(model):
    """Rewrites an opset 17 graph into the form of 18."""
    graph = model.graph
    for i, node in enumerate(graph.node):
        if node.op_type in AXES_BECAME_INPUT:
            axes = [a for a in node.attribute if a.name == "axes"]
            if axes:
                name = "%s_axes_%d" % (node.op_type, i)
                graph.initializer.append(numpy_helper.from_array(np.array(axes[0].ints, dtype=np.int64), name))
                node.attribute.remove(axes[0])
                node.input.append(name)
        elif node.op_type == "Split" and len(node.input) < 2:
            node.attribute.append(helper.make_attribute("num_outputs", len(node.output)))
    for entry in model.opset_import:
        if entry.domain in ("", "ai.onnx"):
            entry.version = 18
    return model


def export_segmentation(module, path, opset, samples=160000):
    waveform = torch.randn(1, 1, samples, generator=torch.Generator().manual_seed(1))
    names = dict(input_names=["x"], output_names=["y"], dynamic_axes={"x": {0: "N", 2: "T"}, "y": {0: "N", 1: "T"}})
    if opset <= 17:
        torch.onnx.export(module, waveform, path, opset_version=opset, do_constant_folding=True, **names)
        return
    buffer = io.BytesIO()
    torch.onnx.export(module, waveform, buffer, opset_version=17, do_constant_folding=True, **names)
    onnx.save(to_opset_18(onnx.load_from_string(buffer.getvalue())), path)


def export_embedding(model, mean_vec, path, frames=200):
    feats = torch.randn(1, frames, 80, generator=torch.Generator().manual_seed(2))
    torch.onnx.export(MeanRemoved(model, mean_vec).eval(), feats, path, input_names=["feats"], output_names=["embs"],
                      dynamic_axes={"feats": {0: "B", 1: "T"}, "embs": {0: "B"}}, opset_version=14,
                      do_constant_folding=True)
