#!/usr/bin/python3
"""Writes segmentation and embedding networks of the real shapes with random weights into a folder
(needs Debian's python3-torch and python3-onnx), for the diarization benchmark."""
import os
import sys

import torch
import torch.nn as nn
import torch.nn.functional as F



class SincFilters(nn.Module):
    def __init__(self, n_filters=80, kernel_size=251, sample_rate=16000):
        super().__init__()
        self.kernel_size, self.sample_rate = kernel_size, sample_rate
        half = n_filters // 2
        edges = torch.linspace(30.0, 7000.0, half + 1)
        self.low_hz_ = nn.Parameter(edges[:-1].view(-1, 1))
        self.band_hz_ = nn.Parameter((edges[1:] - edges[:-1]).view(-1, 1))
        n_lin = torch.linspace(0, kernel_size / 2 - 1, steps=kernel_size // 2)
        self.register_buffer("window_", 0.54 - 0.46 * torch.cos(2 * 3.141592653589793 * n_lin / kernel_size))
        n = (kernel_size - 1) / 2.0
        self.register_buffer("n_", 2 * 3.141592653589793 * torch.arange(-n, 0).view(1, -1) / sample_rate)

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
    def __init__(self):
        super().__init__()
        self.wav_norm = nn.InstanceNorm1d(1, affine=True)
        self.sinc = SincFilters()
        self.conv = nn.ModuleList([nn.Conv1d(80, 60, 5), nn.Conv1d(60, 60, 5)])
        self.norm = nn.ModuleList([nn.InstanceNorm1d(c, affine=True) for c in (80, 60, 60)])
        self.lstm = nn.LSTM(60, 128, num_layers=4, bidirectional=True, batch_first=True)
        self.linear = nn.ModuleList([nn.Linear(256, 128), nn.Linear(128, 128)])
        self.classifier = nn.Linear(128, 7)

    def forward(self, w):
        x = F.leaky_relu(self.norm[0](F.max_pool1d(torch.abs(self.sinc(self.wav_norm(w))), 3, stride=3)))
        for conv, norm in zip(self.conv, self.norm[1:]):
            x = F.leaky_relu(norm(F.max_pool1d(conv(x), 3, stride=3)))
        x, _ = self.lstm(x.transpose(1, 2))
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


class ResNet34(nn.Module):
    def __init__(self, m=32):
        super().__init__()
        self.conv1 = nn.Conv2d(1, m, 3, 1, 1, bias=False)
        self.bn1 = nn.BatchNorm2d(m)
        layers, cin = [], m
        for blocks, cout, stride in ((3, m, 1), (4, 2 * m, 2), (6, 4 * m, 2), (3, 8 * m, 2)):
            for i in range(blocks):
                layers.append(Block(cin, cout, stride if i == 0 else 1))
                cin = cout
        self.layers = nn.Sequential(*layers)
        self.seg_1 = nn.Linear(2 * 8 * m * 10, 256)

    def forward(self, feats):
        out = self.layers(F.relu(self.bn1(self.conv1(feats.permute(0, 2, 1).unsqueeze(1)))))
        mean = out.mean(dim=-1).flatten(start_dim=1)
        std = torch.sqrt(torch.var(out, dim=-1) + 1e-7).flatten(start_dim=1)
        return self.seg_1(torch.cat([mean, std], dim=1))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    torch.manual_seed(3)
    segmentation = Segmentation().eval()
    # Biased towards two talkers, so that every window also needs the embedding network.
    with torch.no_grad():
        segmentation.classifier.weight.mul_(8.0)
        segmentation.classifier.bias.copy_(torch.tensor([-4.0, 3.0, 3.0, -4.0, 0.0, -4.0, -4.0]))
    torch.onnx.export(segmentation, torch.randn(1, 1, 160000), os.path.join(out, "segmentation.onnx"),
                      input_names=["x"], output_names=["y"], dynamic_axes={"x": {0: "N", 2: "T"}, "y": {0: "N", 1: "F"}},
                      opset_version=13)
    torch.onnx.export(ResNet34().eval(), torch.randn(1, 998, 80), os.path.join(out, "embedding.onnx"),
                      input_names=["feats"], output_names=["embs"], dynamic_axes={"feats": {0: "B", 1: "T"}},
                      opset_version=13)


if __name__ == "__main__":
    main()
