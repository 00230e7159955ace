#!/usr/bin/python3
"""Reference tag scores of a small neural tagger, computed with PyTorch's own
LSTM, for the C++ inference test (tests/test_kwnlp_neural.cpp).

The weights follow closed formulas that the test repeats in C++; the feature
rows come from a dump of the test's sentences:

    printf '%s\\n' '{"id":"a#1","text":"Jan Kowalski mieszka w Krakowie.","entities":[]}' \\
        '{"id":"a#2","text":"Ala ma kota","entities":[]}' > tiny.jsonl
    kwerdal-ner-train --preset neural --bits 12 --without-groups 32 \\
        --train tiny.jsonl --dev tiny.jsonl --dump DIR
    neural_reference.py DIR/dev.bin
"""

import math
import sys

import numpy as np
import torch

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from train_neural import read_dump  # noqa: E402

E, H, T = 3, 2, 13
W = E + T


def f32(x):
    return float(np.float32(x))


def main():
    d = read_dump(sys.argv[1])
    rows = 1 << d["bits"]
    q = np.array([[((r * 7 + j * 3) % 11) - 5 for j in range(W)] for r in range(rows)], dtype=np.float32)
    scale = np.array([f32(0.01 * (1 + r % 3)) for r in range(rows)], dtype=np.float32)
    table = torch.from_numpy(q * scale[:, None])
    lstm = torch.nn.LSTM(E, H, batch_first=True, bidirectional=True)
    with torch.no_grad():
        for direction, suffix in enumerate(["", "_reverse"]):
            w_in = [f32(0.5 * math.sin(0.37 * k + direction + 1)) for k in range(4 * H * E)]
            w_rec = [f32(0.5 * math.cos(0.23 * k + direction)) for k in range(4 * H * H)]
            bias = [f32(0.1 * math.sin(k + 3 * direction)) for k in range(4 * H)]
            getattr(lstm, "weight_ih_l0" + suffix).copy_(torch.tensor(w_in).view(4 * H, E))
            getattr(lstm, "weight_hh_l0" + suffix).copy_(torch.tensor(w_rec).view(4 * H, H))
            getattr(lstm, "bias_ih_l0" + suffix).copy_(torch.tensor(bias))
            getattr(lstm, "bias_hh_l0" + suffix).zero_()
        w_out = torch.tensor([f32(0.3 * math.sin(0.11 * k + 0.5)) for k in range(T * 2 * H)]).view(T, 2 * H)
        b_out = torch.tensor([f32(0.05 * t) for t in range(T)])
        for s in range(len(d["first_token"]) - 1):
            a, b = d["first_token"][s], d["first_token"][s + 1]
            bag = torch.stack([table[np.array(d["rows"][d["row_offsets"][t]:d["row_offsets"][t + 1]])].sum(0)
                               for t in range(a, b)])
            h, _ = lstm(bag[:, :E].unsqueeze(0))
            em = h[0] @ w_out.T + b_out + bag[:, E:]
            print(f"// sentence {s}: {b - a} tokens")
            print("{" + ", ".join(f"{v:.6f}f" for v in em.flatten().tolist()) + "},")


if __name__ == "__main__":
    main()
