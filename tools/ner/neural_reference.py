#!/usr/bin/python3
"""Reference tag scores of small neural taggers, computed with PyTorch's own
LSTM, embedding and convolution modules, for the C++ inference test
(tests/test_kwnlp_neural.cpp).

The weights follow closed formulas that the test repeats in C++; the feature
rows come from a dump of the test's sentences:

    printf '%s\\n' '{"id":"a#1","text":"Jan Kowalski mieszka w Krakowie.","entities":[]}' \\
        '{"id":"a#2","text":"Ala ma kota","entities":[]}' > tiny.jsonl
    kwerdal-ner-train --preset neural --bits 12 --without-groups 288 \\
        --train tiny.jsonl --dev tiny.jsonl --dump DIR
    neural_reference.py DIR/dev.bin

With the sentences' file as a second argument, the scores are those of the
model with a character layer and two LSTM layers (the test's char_model()):

    printf '%s\\n' '{"id":"a#1","text":"Jan Kowalski mieszka w Krakowie.","entities":[]}' \\
        '{"id":"a#2","text":"Żółw Dziewięćdziesięciokilkuletniaaaaaaa ma 7 kotów","entities":[]}' > chars.jsonl
    kwerdal-ner-train ... --train chars.jsonl --dev chars.jsonl --dump DIR
    neural_reference.py DIR/dev.bin chars.jsonl
"""

import math
import sys

import numpy as np
import torch

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from train_neural import char_ids, read_dump, read_texts, token_texts  # noqa: E402

E, H, T = 3, 2, 13
W = E + T
# The character model: its character list, vector width, filters, taps.
CHARS = sorted("JKaikmnorwłó")
C, F, K = 2, 3, 3


def f32(x):
    return float(np.float32(x))


def lstm_weights(lstm, layers, first_input):
    for layer in range(layers):
        width = first_input if layer == 0 else 2 * H
        for direction, suffix in enumerate(["", "_reverse"]):
            at = 2 * layer + direction
            w_in = [f32(0.5 * math.sin(0.37 * k + at + 1)) for k in range(4 * H * width)]
            w_rec = [f32(0.5 * math.cos(0.23 * k + at)) for k in range(4 * H * H)]
            bias = [f32(0.1 * math.sin(k + 3 * at)) for k in range(4 * H)]
            name = f"_l{layer}{suffix}"
            getattr(lstm, "weight_ih" + name).copy_(torch.tensor(w_in).view(4 * H, width))
            getattr(lstm, "weight_hh" + name).copy_(torch.tensor(w_rec).view(4 * H, H))
            getattr(lstm, "bias_ih" + name).copy_(torch.tensor(bias))
            getattr(lstm, "bias_hh" + name).zero_()


def main():
    d = read_dump(sys.argv[1])
    with_chars = len(sys.argv) > 2
    rows = 1 << d["bits"]
    q = np.array([[((r * 7 + j * 3) % 11) - 5 for j in range(W)] for r in range(rows)], dtype=np.float32)
    scale = np.array([f32(0.01 * (1 + r % 3)) for r in range(rows)], dtype=np.float32)
    table = torch.from_numpy(q * scale[:, None])
    layers, width = (2, E + F) if with_chars else (1, E)
    lstm = torch.nn.LSTM(width, H, num_layers=layers, batch_first=True, bidirectional=True)
    emb = torch.nn.Embedding(len(CHARS) + 4, C, padding_idx=0)
    conv = torch.nn.Conv1d(C, F, K)
    with torch.no_grad():
        lstm_weights(lstm, layers, width)
        emb.weight.copy_(torch.tensor([[0.0 if i == 0 else f32(0.4 * math.sin(0.7 * i + 1.3 * c)) for c in range(C)]
                                       for i in range(len(CHARS) + 4)]))
        conv.weight.copy_(torch.tensor([f32(0.5 * math.cos(0.19 * k + 0.3)) for k in range(F * C * K)]).view(F, C, K))
        conv.bias.copy_(torch.tensor([f32(0.1 * f - 0.1) for f in range(F)]))
        w_out = torch.tensor([f32(0.3 * math.sin(0.11 * k + 0.5)) for k in range(T * 2 * H)]).view(T, 2 * H)
        b_out = torch.tensor([f32(0.05 * t) for t in range(T)])
        if with_chars:
            ids, lens = char_ids(token_texts(d, read_texts(sys.argv[2])), CHARS, K)
        for s in range(len(d["first_token"]) - 1):
            a, b = d["first_token"][s], d["first_token"][s + 1]
            bag = torch.stack([table[np.array(d["rows"][d["row_offsets"][t]:d["row_offsets"][t + 1]])].sum(0)
                               for t in range(a, b)])
            x = bag[:, :E]
            if with_chars:
                # Each token on its own: only its own positions count.
                feats = []
                for t in range(a, b):
                    out = conv(emb(torch.from_numpy(ids[t:t + 1, :lens[t]])).transpose(1, 2))
                    feats.append(torch.tanh(out[0].max(dim=1).values))
                x = torch.cat([x, torch.stack(feats)], dim=1)
            h, _ = lstm(x.unsqueeze(0))
            em = h[0] @ w_out.T + b_out + bag[:, E:]
            print(f"// sentence {s}: {b - a} tokens")
            print("{" + ", ".join(f"{v:.6f}f" for v in em.flatten().tolist()) + "},")


if __name__ == "__main__":
    main()
