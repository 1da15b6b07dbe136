#!/usr/bin/python3
"""Makes two small hand-built networks that tell a low voice from a high one, for the two-voice
engine test: data/segmentation-voices.onnx and data/embedding-voices.onnx.

They keep the input and output contract of the real networks but hold no trained weights. The
segmentation network measures, per frame, the power of the waveform and the power near a low
and a high fundamental (a few DFT bins), smoothed over a third of a second: loud frames whose
low band dominates are local speaker 1, loud frames whose high band dominates local speaker 2.
The embedding network pools, over a speaker's filter-bank frames, the squared second difference
across the lowest bands, which is large when harmonics are far apart (a high voice) and small
when they crowd together (a low one), and maps it onto one direction of the 256 outputs, with
the sign telling the voices apart. Like the published embedding file it is exported with a mean
vector taken off its last layer's output; that vector is large and across the voices' direction,
so that an engine which left it out would hear one voice.

Run by hand when they change (needs Debian's python3-torch and python3-onnx); the outputs are
small and committed. With --check WAV the networks are run over a 16 kHz mono recording and the
frame decisions printed.
"""
import argparse
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 16000
SPAN, STEP = 991, 270  # one output frame every STEP samples, each seeing SPAN samples
LOW_BAND = (70.0, 140.0)  # Hz: around a low fundamental
HIGH_BAND = (180.0, 280.0)  # Hz: around a high one, above the low voice's first harmonic
ENERGY_FLOOR = -10.0  # log mean square of a frame below which nobody speaks
BAND_BIAS = -2.3  # log ratio of the band powers where the voices meet
RIPPLE_SPLIT = 3.05  # pooled ripple where the voices meet (mean of the squared second difference)
MEAN_NORM = 5.0  # length of the mean vector; the voices' own part is about one or less


def build():
    import torch
    import torch.nn as nn
    import torch.nn.functional as F

    class Segmentation(nn.Module):
        def __init__(self):
            super().__init__()
            n = np.arange(SPAN)
            window = 0.54 - 0.46 * np.cos(2 * np.pi * n / (SPAN - 1))
            freqs = np.arange(LOW_BAND[0], HIGH_BAND[1] + 1e-6, 8.0)
            kernels = []
            for f in freqs:
                kernels.append(window * np.cos(2 * np.pi * f * n / RATE))
                kernels.append(window * np.sin(2 * np.pi * f * n / RATE))
            self.dft = nn.Conv1d(1, len(kernels), SPAN, stride=STEP, bias=False)
            self.bands = nn.Conv1d(len(kernels), 2, 1, bias=False)
            self.power = nn.Conv1d(1, 1, SPAN, stride=STEP, bias=False)
            self.smooth = nn.Conv1d(3, 3, 21, padding=10, bias=False)
            self.classifier = nn.Linear(3, 7)
            with torch.no_grad():
                self.dft.weight.copy_(torch.tensor(np.array(kernels)[:, None, :] / SPAN, dtype=torch.float32))
                select = np.zeros((2, len(kernels), 1))
                for i, f in enumerate(freqs):
                    band = 0 if f <= LOW_BAND[1] else 1 if f >= HIGH_BAND[0] else None
                    if band is not None:
                        select[band, 2 * i: 2 * i + 2, 0] = 1.0
                self.bands.weight.copy_(torch.tensor(select, dtype=torch.float32))
                self.power.weight.fill_(1.0 / SPAN)
                self.smooth.weight.zero_()
                for c in range(3):
                    self.smooth.weight[c, c, :] = 1.0 / 21
                # Inputs: log low band, log high band, log power. Classes: nobody, 1, 2, 3, 1+2, 1+3, 2+3.
                k, m = 2.0, 1.0
                w = torch.zeros(7, 3)
                b = torch.full((7,), -30.0)
                w[0] = torch.tensor([0.0, 0.0, -k])
                b[0] = k * ENERGY_FLOOR
                w[1] = torch.tensor([m, -m, k])
                b[1] = -k * ENERGY_FLOOR - m * BAND_BIAS
                w[2] = torch.tensor([-m, m, k])
                b[2] = -k * ENERGY_FLOOR + m * BAND_BIAS
                self.classifier.weight.copy_(w)
                self.classifier.bias.copy_(b)

        def forward(self, waveforms):
            spectrum = self.dft(waveforms)
            bands = self.bands(spectrum * spectrum)
            power = self.power(waveforms * waveforms)
            x = torch.log(self.smooth(torch.cat([bands, power], dim=1)) + 1e-10)
            return F.log_softmax(self.classifier(x.transpose(1, 2)), dim=-1)

    class Embedding(nn.Module):
        def __init__(self):
            super().__init__()
            bins = 20
            d2 = np.zeros((80, bins - 2))
            for j in range(bins - 2):
                d2[j, j], d2[j + 1, j], d2[j + 2, j] = 1.0, -2.0, 1.0
            self.register_buffer("d2", torch.tensor(d2, dtype=torch.float32))
            self.seg_1 = nn.Linear(2 * (bins - 2), 256)
            rng = np.random.default_rng(5)
            direction = rng.standard_normal(256)
            direction /= np.linalg.norm(direction)
            across = rng.standard_normal(256)
            across -= direction * across.dot(direction)
            self.mean_vec = MEAN_NORM * across / np.linalg.norm(across)
            with torch.no_grad():
                w = np.zeros((256, 2 * (bins - 2)))
                w[:, : bins - 2] = direction[:, None] / (bins - 2)  # the mean ripple; deviations unused
                self.seg_1.weight.copy_(torch.tensor(w, dtype=torch.float32))
                self.seg_1.bias.copy_(torch.tensor(-RIPPLE_SPLIT * direction + self.mean_vec, dtype=torch.float32))

        def backbone(self, feats):
            ripple = torch.matmul(feats, self.d2)
            return (ripple * ripple).transpose(1, 2)

        def forward(self, feats):
            out = self.backbone(feats)
            mean = out.mean(dim=-1)
            std = torch.sqrt(torch.var(out, dim=-1) + 1e-7)
            return self.seg_1(torch.cat([mean, std], dim=1))

    return Segmentation().eval(), Embedding().eval()


def export(out):
    from exported_networks import export_embedding, export_segmentation

    seg, emb = build()
    export_segmentation(seg, os.path.join(out, "segmentation-voices.onnx"), 18)
    export_embedding(emb, emb.mean_vec, os.path.join(out, "embedding-voices.onnx"))


def check(path):
    import torch
    import torchaudio.compliance.kaldi as kaldi
    import wave

    with wave.open(path) as w:
        x = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float32) / 32768.0
    seg, emb = build()
    window = 10 * RATE
    for start in range(0, max(1, len(x) - window + 2 * RATE), 2 * RATE):
        a = np.zeros(window, dtype=np.float32)
        part = x[start:start + window]
        a[: len(part)] = part
        with torch.no_grad():
            classes = seg(torch.from_numpy(a).view(1, 1, -1))[0].argmax(-1).numpy()
            feats = kaldi.fbank(torch.from_numpy(a * 32768.0).unsqueeze(0), num_mel_bins=80, frame_length=25,
                                frame_shift=10, dither=0.0, sample_frequency=RATE, window_type="hamming",
                                use_energy=False)
            feats = feats - feats.mean(0, keepdim=True)
            maps = emb.backbone(feats.unsqueeze(0))[0].numpy()
        line = "".join(".12"[c] if c < 3 else "?" for c in classes[::6])
        ripples = []
        for s in (1, 2):
            mask = classes == s
            k = np.minimum(len(classes) - 1, np.arange(maps.shape[1]) * len(classes) // maps.shape[1])
            weights = mask[k]
            ripples.append(round(float(maps[:, weights].mean()), 2) if weights.sum() > 1 else None)
        print("%5.1f %s %s" % (start / RATE, line, ripples))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default=os.path.join(HERE, "data"))
    parser.add_argument("--check", metavar="WAV")
    args = parser.parse_args()
    if args.check:
        check(args.check)
        return
    os.makedirs(args.out, exist_ok=True)
    export(args.out)


if __name__ == "__main__":
    main()
