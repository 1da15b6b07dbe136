#!/usr/bin/python3
"""Writes segmentation and embedding networks of the real shapes with random weights into a folder,
exported as the published files are (see tests/diarization/exported_networks.py; needs Debian's
python3-torch and python3-onnx), for the diarization benchmark: segmentation-13.onnx,
segmentation-15.onnx, segmentation-18.onnx and embedding.onnx."""
import os
import sys

import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "diarization"))
from exported_networks import ResNet, Segmentation, export_embedding, export_segmentation  # noqa: E402


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    torch.manual_seed(3)
    segmentation = Segmentation(filters=80, channels=60, hidden=128, layers=4, linear=128).eval()
    # Biased towards two talkers, so that every window also needs the embedding network.
    with torch.no_grad():
        segmentation.classifier.weight.mul_(8.0)
        segmentation.classifier.bias.copy_(torch.tensor([-4.0, 3.0, 3.0, -4.0, 0.0, -4.0, -4.0]))
    for opset in (13, 15, 18):
        segmentation.expand_state = opset == 18
        export_segmentation(segmentation, os.path.join(out, "segmentation-%d.onnx" % opset), opset)
    export_embedding(ResNet(widths=(32, 64, 128, 256), blocks=(3, 4, 6, 3)).eval(), 0.1 * torch.randn(256),
                     os.path.join(out, "embedding.onnx"), frames=998)


if __name__ == "__main__":
    main()
