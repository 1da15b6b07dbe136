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

    from exported_networks import ResNet, Segmentation, export_embedding, export_segmentation, pooled_stats

    torch.manual_seed(7)
    seg = Segmentation(filters=16, channels=8, hidden=16, layers=2, linear=16).eval()
    with torch.no_grad():
        for norm in seg.norm:
            norm.weight.uniform_(0.5, 1.5)
            norm.bias.uniform_(-0.2, 0.2)
    # The published segmentation graph comes at one of these opsets; the 18 one also builds the
    # recurrent layers' zero state with Expand.
    for opset in (13, 15, 18):
        seg.expand_state = opset == 18
        export_segmentation(seg, os.path.join(out, "segmentation-tiny-%d.onnx" % opset), opset)
    seg.expand_state = False
    waveform = torch.from_numpy(test_signal(160000)).view(1, 1, -1)
    with torch.no_grad():
        seg_out = seg(waveform)[0].numpy()
        seg_short = seg(torch.from_numpy(test_signal(48000)).view(1, 1, -1))[0].numpy()

    # The same network pushed towards two talkers, so that every stage after it has work to do.
    import copy
    talkers = copy.deepcopy(seg)
    with torch.no_grad():
        talkers.classifier.weight.mul_(8.0)
        talkers.classifier.bias.copy_(torch.tensor([-4.0, 3.0, 3.0, -4.0, 0.0, -4.0, -4.0]))
    export_segmentation(talkers, os.path.join(out, "segmentation-talkers.onnx"), 15)

    # The same network made to hear nobody, for the no-speech path.
    with torch.no_grad():
        seg.classifier.weight.zero_()
        seg.classifier.bias.copy_(torch.tensor([20.0, 0, 0, 0, 0, 0, 0]))
    export_segmentation(seg, os.path.join(out, "segmentation-silent.onnx"), 13)

    emb = ResNet(widths=(4, 8, 4), blocks=(1, 1, 1)).eval()
    with torch.no_grad():
        for m in emb.modules():
            if isinstance(m, nn.BatchNorm2d):
                m.running_mean.uniform_(-0.2, 0.2)
                m.running_var.uniform_(0.5, 1.5)
                m.weight.uniform_(0.5, 1.5)
                m.bias.uniform_(-0.2, 0.2)
        mean_vec = 0.5 * torch.randn(256)
    export_embedding(emb, mean_vec, os.path.join(out, "embedding-tiny.onnx"))
    feats = torch.from_numpy(test_features(203)).unsqueeze(0)
    with torch.no_grad():
        full = (emb(feats) - mean_vec)[0].numpy()
        maps = emb.backbone(feats)
        weights = np.zeros((2, maps.shape[-1]), dtype=np.float32)
        weights[0, 3:40] = 1.0
        weights[1, 20:] = 1.0
        masked = [(emb.seg_1(pooled_stats(maps, torch.from_numpy(w))) - mean_vec)[0].numpy() for w in weights]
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
