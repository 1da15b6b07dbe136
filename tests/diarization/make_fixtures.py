#!/usr/bin/python3
"""Makes the diarization test fixtures in data/ and their reference outputs.

Run by hand when the fixtures change (needs Debian's python3-torch, python3-torchaudio,
python3-onnx and python3-scipy); the outputs are small and committed, so the tests need none of
these. Every array is written with numpy's own npz writer.
"""
import argparse
import os

import numpy as np
import scipy.cluster.hierarchy as hierarchy
from scipy.special import logsumexp, softmax

HERE = os.path.dirname(os.path.abspath(__file__))


def fbank_fixture(out, rng):
    import torch
    import torchaudio.compliance.kaldi as kaldi

    t = np.arange(int(16000 * 0.83)) / 16000.0
    signal = (0.3 * np.sin(2 * np.pi * 220 * t) + 0.2 * np.sin(2 * np.pi * 1730 * t * (1 + t))
              + 0.05 * rng.standard_normal(t.shape)).astype(np.float32)
    signal[4000:6000] = 0.0  # a stretch of silence exercises the energy floor
    feats = kaldi.fbank(torch.from_numpy(signal).unsqueeze(0) * 32768.0, num_mel_bins=80, frame_length=25,
                        frame_shift=10, dither=0.0, sample_frequency=16000, window_type="hamming",
                        use_energy=False)
    np.savez_compressed(os.path.join(out, "fbank.npz"), signal=signal, fbank=feats.numpy().astype(np.float32))


def l2_norm(x):
    return x / np.linalg.norm(x, axis=-1, keepdims=True)


def plda_reference(xvec, plda, embeddings):
    mean1, mean2, lda = xvec["mean1"], xvec["mean2"], xvec["lda"]
    mu, tr, psi = plda["mu"], plda["tr"], plda["psi"]
    from scipy.linalg import eigh
    W = np.linalg.inv(tr.T.dot(tr))
    B = np.linalg.inv((tr.T / psi).dot(tr))
    acvar, wccn = eigh(B, W)
    phi = acvar[::-1]
    tr2 = wccn.T[::-1]
    x = np.sqrt(lda.shape[1]) * l2_norm(lda.T.dot(np.sqrt(lda.shape[0]) * l2_norm(embeddings - mean1).T).T - mean2)
    fea = (x - mu).dot(tr2.T)
    return fea, phi


def vbx_reference(X, phi, init, Fa, Fb, max_iters, epsilon, smoothing=7.0):
    qinit = np.zeros((len(init), init.max() + 1))
    qinit[range(len(init)), init] = 1.0
    gamma = softmax(qinit * smoothing, axis=1)
    pi = np.ones(gamma.shape[1]) / gamma.shape[1]
    D = X.shape[1]
    G = -0.5 * (np.sum(X ** 2, axis=1, keepdims=True) + D * np.log(2 * np.pi))
    V = np.sqrt(phi)
    rho = X * V
    Li = []
    for ii in range(max_iters):
        invL = 1.0 / (1 + Fa / Fb * gamma.sum(axis=0, keepdims=True).T * phi)
        alpha = Fa / Fb * invL * gamma.T.dot(rho)
        log_p_ = Fa * (rho.dot(alpha.T) - 0.5 * (invL + alpha ** 2).dot(phi) + G)
        lpi = np.log(pi + 1e-8)
        log_p_x = logsumexp(log_p_ + lpi, axis=-1)
        gamma = np.exp(log_p_ + lpi - log_p_x[:, None])
        pi = gamma.sum(axis=0)
        pi = pi / pi.sum()
        elbo = log_p_x.sum() + Fb * 0.5 * np.sum(np.log(invL) - invL - alpha ** 2 + 1)
        Li.append(elbo)
        if ii > 0 and elbo - Li[-2] < epsilon:
            break
    return gamma, pi


def by_first_appearance(labels):
    mapping = {}
    return np.array([mapping.setdefault(l, len(mapping)) for l in labels])


def clustering_fixture(out, rng):
    dim, lda_dim = 24, 12
    centres = rng.standard_normal((4, dim))
    labels = rng.integers(0, 4, 60)
    embeddings = (centres[labels] + 0.35 * rng.standard_normal((60, dim))).astype(np.float32).astype(np.float64)
    normed = l2_norm(embeddings)
    cases = {}
    for threshold in (0.3, 0.6, 0.9, 1.4):
        ahc = hierarchy.fcluster(hierarchy.linkage(normed, method="centroid", metric="euclidean"), threshold,
                                 criterion="distance")
        cases["ahc_%g" % threshold] = by_first_appearance(ahc).astype(np.int64)

    xvec = {"mean1": 0.1 * rng.standard_normal(dim), "mean2": 0.1 * rng.standard_normal(lda_dim),
            "lda": rng.standard_normal((dim, lda_dim)) / np.sqrt(dim)}
    a = rng.standard_normal((lda_dim, lda_dim))
    plda = {"mu": 0.1 * rng.standard_normal(lda_dim), "tr": a + 2 * np.eye(lda_dim),
            "psi": np.sort(rng.uniform(0.5, 30.0, lda_dim))[::-1].copy()}
    np.savez(os.path.join(out, "xvec_transform.npz"), **xvec)
    np.savez_compressed(os.path.join(out, "plda.npz"), **plda)
    fea, phi = plda_reference(xvec, plda, embeddings)
    init = cases["ahc_0.3"]
    gamma, pi = vbx_reference(fea, phi, init, 0.3, 0.8, 20, 1e-4)
    np.savez_compressed(os.path.join(out, "clustering.npz"), embeddings=embeddings.astype(np.float32),
                        fea=fea, phi=phi, gamma=gamma, pi=pi, **cases)


def test_signal(count):
    # Reproduced bit for bit by the C++ tests; no fixture needed for the input.
    n = np.arange(count, dtype=np.float64)
    return (0.4 * np.sin(0.013 * n) + 0.2 * np.sin(0.00091 * n * (1.0 + n / 40000.0))).astype(np.float32)


def test_features(frames, bins=80):
    t = np.arange(frames, dtype=np.float64)[:, None]
    b = np.arange(bins, dtype=np.float64)[None, :]
    return (np.sin(0.05 * t * (1 + b / 17.0)) + 0.3 * np.cos(0.7 * b + 0.11 * t)).astype(np.float32)


def networks_fixture(out):
    import torch
    import torch.nn as nn
    import torch.nn.functional as F

    torch.manual_seed(7)

    class SincFilters(nn.Module):
        """Learnable band-pass filters computed from their edges at run time."""

        def __init__(self, n_filters=16, kernel_size=251, sample_rate=16000):
            super().__init__()
            self.kernel_size = kernel_size
            self.min_low_hz, self.min_band_hz, self.sample_rate = 50.0, 50.0, sample_rate
            half = n_filters // 2
            edges = torch.linspace(30.0, 7000.0, half + 1)
            self.low_hz_ = nn.Parameter(edges[:-1].view(-1, 1))
            self.band_hz_ = nn.Parameter((edges[1:] - edges[:-1]).view(-1, 1))
            n_lin = torch.linspace(0, kernel_size / 2 - 1, steps=kernel_size // 2)
            self.register_buffer("window_", 0.54 - 0.46 * torch.cos(2 * np.pi * n_lin / kernel_size))
            n = (kernel_size - 1) / 2.0
            self.register_buffer("n_", 2 * np.pi * torch.arange(-n, 0).view(1, -1) / sample_rate)

        def filters(self):
            low = self.min_low_hz + torch.abs(self.low_hz_)
            high = torch.clamp(low + self.min_band_hz + torch.abs(self.band_hz_), self.min_low_hz, self.sample_rate / 2)
            band = (high - low)[:, 0]
            ft_low = torch.matmul(low, self.n_)
            ft_high = torch.matmul(high, self.n_)
            left = ((torch.sin(ft_high) - torch.sin(ft_low)) / (self.n_ / 2)) * self.window_
            cos_f = torch.cat([left, 2 * band.view(-1, 1), torch.flip(left, dims=[1])], dim=1) / (2 * band[:, None])
            left = ((torch.cos(ft_low) - torch.cos(ft_high)) / (self.n_ / 2)) * self.window_
            sin_f = torch.cat([left, torch.zeros_like(band.view(-1, 1)), -torch.flip(left, dims=[1])], dim=1) / (2 * band[:, None])
            return torch.cat([cos_f, sin_f], dim=0).view(-1, 1, self.kernel_size)

        def forward(self, x):
            return F.conv1d(x, self.filters(), stride=10)

    class Segmentation(nn.Module):
        def __init__(self):
            super().__init__()
            self.wav_norm = nn.InstanceNorm1d(1, affine=True)
            self.sinc = SincFilters()
            self.conv = nn.ModuleList([nn.Conv1d(16, 8, 5), nn.Conv1d(8, 8, 5)])
            self.norm = nn.ModuleList([nn.InstanceNorm1d(16, affine=True), nn.InstanceNorm1d(8, affine=True),
                                       nn.InstanceNorm1d(8, affine=True)])
            self.lstm = nn.LSTM(8, 16, num_layers=2, bidirectional=True, batch_first=True)
            self.linear = nn.ModuleList([nn.Linear(32, 16), nn.Linear(16, 16)])
            self.classifier = nn.Linear(16, 7)
            with torch.no_grad():
                for norm in self.norm:
                    norm.weight.uniform_(0.5, 1.5)
                    norm.bias.uniform_(-0.2, 0.2)

        def forward(self, waveforms):
            x = self.wav_norm(waveforms)
            x = F.leaky_relu(self.norm[0](F.max_pool1d(torch.abs(self.sinc(x)), 3, stride=3)))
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
            out = F.relu(self.bn1(self.conv1(x)))
            return F.relu(self.bn2(self.conv2(out)) + self.shortcut(x))

    class Embedding(nn.Module):
        def __init__(self):
            super().__init__()
            self.conv1 = nn.Conv2d(1, 4, 3, 1, 1, bias=False)
            self.bn1 = nn.BatchNorm2d(4)
            self.layers = nn.Sequential(Block(4, 4, 1), Block(4, 8, 2), Block(8, 4, 2))
            self.seg_1 = nn.Linear(2 * 4 * 20, 256)
            for m in self.modules():
                if isinstance(m, nn.BatchNorm2d):
                    with torch.no_grad():
                        m.running_mean.uniform_(-0.2, 0.2)
                        m.running_var.uniform_(0.5, 1.5)
                        m.weight.uniform_(0.5, 1.5)
                        m.bias.uniform_(-0.2, 0.2)

        def backbone(self, feats):
            x = feats.permute(0, 2, 1).unsqueeze(1)
            return self.layers(F.relu(self.bn1(self.conv1(x))))

        def forward(self, feats):
            out = self.backbone(feats)
            mean = out.mean(dim=-1).flatten(start_dim=1)
            std = torch.sqrt(torch.var(out, dim=-1) + 1e-7).flatten(start_dim=1)
            return self.seg_1(torch.cat([mean, std], dim=1))

    seg = Segmentation().eval()
    waveform = torch.from_numpy(test_signal(160000)).view(1, 1, -1)
    torch.onnx.export(seg, waveform, os.path.join(out, "segmentation-tiny.onnx"), input_names=["x"],
                      output_names=["y"], dynamic_axes={"x": {0: "N", 2: "T"}, "y": {0: "N", 1: "frames"}},
                      opset_version=13)
    with torch.no_grad():
        seg_out = seg(waveform)[0].numpy()
        seg_short = seg(torch.from_numpy(test_signal(48000)).view(1, 1, -1))[0].numpy()

    # The same network pushed towards two talkers, so that every stage after it has work to do.
    import copy
    talkers = copy.deepcopy(seg)
    with torch.no_grad():
        talkers.classifier.weight.mul_(8.0)
        talkers.classifier.bias.copy_(torch.tensor([-4.0, 3.0, 3.0, -4.0, 0.0, -4.0, -4.0]))
    torch.onnx.export(talkers, waveform, os.path.join(out, "segmentation-talkers.onnx"), input_names=["x"],
                      output_names=["y"], dynamic_axes={"x": {0: "N", 2: "T"}, "y": {0: "N", 1: "frames"}},
                      opset_version=13)

    # The same network made to hear nobody, for the no-speech path.
    with torch.no_grad():
        seg.classifier.weight.zero_()
        seg.classifier.bias.copy_(torch.tensor([20.0, 0, 0, 0, 0, 0, 0]))
    torch.onnx.export(seg, waveform, os.path.join(out, "segmentation-silent.onnx"), input_names=["x"],
                      output_names=["y"], dynamic_axes={"x": {0: "N", 2: "T"}, "y": {0: "N", 1: "frames"}},
                      opset_version=13)

    emb = Embedding().eval()
    feats = torch.from_numpy(test_features(203)).unsqueeze(0)
    torch.onnx.export(emb, feats, os.path.join(out, "embedding-tiny.onnx"), input_names=["feats"],
                      output_names=["embs"], dynamic_axes={"feats": {0: "B", 1: "T"}, "embs": {0: "B"}},
                      opset_version=13)
    with torch.no_grad():
        full = emb(feats)[0].numpy()
        maps = emb.backbone(feats)  # (1, 4, 20, frames)
        frames = maps.shape[-1]
        seq = maps.reshape(1, -1, frames)
        weights = np.zeros((2, frames), dtype=np.float32)
        weights[0, 3:40] = 1.0
        weights[1, 20:] = 1.0
        masked = []
        for w in weights:
            w = torch.from_numpy(w).view(1, 1, -1)
            v1 = w.sum(dim=2) + 1e-8
            mean = torch.sum(seq * w, dim=2) / v1
            dx2 = torch.square(seq - mean.unsqueeze(2))
            v2 = torch.square(w).sum(dim=2)
            var = torch.sum(dx2 * w, dim=2) / (v1 - v2 / v1 + 1e-8)
            masked.append(emb.seg_1(torch.cat([mean, torch.sqrt(var)], dim=1))[0].numpy())
    np.savez_compressed(os.path.join(out, "networks.npz"), segmentation=seg_out, segmentation_short=seg_short,
                        embedding_full=full, weights=weights, embedding_masked=np.stack(masked))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default=os.path.join(HERE, "data"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rng = np.random.default_rng(20240611)
    fbank_fixture(args.out, rng)
    clustering_fixture(args.out, rng)
    networks_fixture(args.out)


if __name__ == "__main__":
    main()
