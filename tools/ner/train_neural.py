#!/usr/bin/python3
"""Trains the neural kwnlp entity tagger offline (PyTorch, CPU).

The tagger: each token is the sum of learned vectors of its hashed feature
rows (the same rows the C++ feature extractor computes; read from the dumps
written by `kwerdal-ner-train --preset neural --dump DIR`), a one-layer
bidirectional LSTM over those vectors, a linear layer to tag scores plus a
direct per-row tag score, and a CRF over BIO tags with the C++ decoder's
constraints. The epoch with the best exact-span F1 on the dev dump is kept
and written as a weights file for `kwerdal-ner-train --pack-neural`.

    train_neural.py --dump DIR --out weights.bin [--epochs N] [--dim E]
                    [--hidden H] [--seed S] [--threads N] [--no-direct]
"""

import argparse
import random
import struct
import sys
import time

import numpy as np
import torch
import torch.nn as nn


def read_dump(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"KWNERDMP":
        raise SystemExit(f"{path}: not a kwerdal-ner-train dump")
    S, N, R, E, bits, labels = struct.unpack_from("<6i", data, 8)
    a = np.frombuffer(data, dtype="<i4", offset=32)
    pos = 0

    def take(n):
        nonlocal pos
        out = a[pos:pos + n]
        pos += n
        return out

    d = {
        "first_token": take(S + 1), "row_offsets": take(N + 1), "rows": take(R), "gold": take(N),
        "token_start": take(N), "token_end": take(N), "entities": take(4 * E).reshape(E, 4),
        "bits": bits, "labels": labels,
    }
    if pos != len(a):
        raise SystemExit(f"{path}: unexpected size")
    return d


def allowed_matrix(T):
    """(T + 1) x T: True where tag t may follow p (last row: sentence start)."""
    m = np.ones((T + 1, T), dtype=bool)
    for p in range(T + 1):
        for t in range(T):
            if t != 0 and t % 2 == 0:
                m[p, t] = p == t or p == t - 1
    return m


class Tagger(nn.Module):
    def __init__(self, rows, dim, hidden, T, dropout, direct=True):
        super().__init__()
        self.dim, self.T, self.direct = dim, T, direct
        self.table = nn.EmbeddingBag(rows, dim + T, mode="sum", sparse=True)
        with torch.no_grad():
            self.table.weight.normal_(0.0, 0.05)
            self.table.weight[:, dim:].zero_()
        self.lstm = nn.LSTM(dim, hidden, batch_first=True, bidirectional=True)
        self.out = nn.Linear(2 * hidden, T)
        self.trans = nn.Parameter(torch.zeros(T + 1, T))
        self.drop = nn.Dropout(dropout)
        self.register_buffer("block", torch.tensor(~allowed_matrix(T), dtype=torch.float32) * -1e4)

    def emissions(self, rows, offsets, weights, lengths):
        B, L = len(lengths), max(lengths)
        bag = self.table(rows, offsets, per_sample_weights=weights)
        x_all, direct_all = bag[:, :self.dim], bag[:, self.dim:]
        x = torch.zeros(B, L, self.dim)
        direct = torch.zeros(B, L, self.T)
        mask = torch.zeros(B, L, dtype=torch.bool)
        for b, n in enumerate(lengths):
            mask[b, :n] = True
        x[mask] = x_all
        if self.direct:
            direct[mask] = direct_all
        packed = nn.utils.rnn.pack_padded_sequence(self.drop(x), torch.tensor(lengths), batch_first=True,
                                                   enforce_sorted=False)
        h, _ = self.lstm(packed)
        h, _ = nn.utils.rnn.pad_packed_sequence(h, batch_first=True, total_length=L)
        return self.out(self.drop(h)) + direct, mask

    def transitions(self):
        return self.trans + self.block

    def nll(self, em, tags, mask):
        B, L, T = em.shape
        tr = self.transitions()
        start, step = tr[T], tr[:T]
        ar = torch.arange(B)
        gold = start[tags[:, 0]] + em[ar, 0, tags[:, 0]]
        alpha = start.unsqueeze(0) + em[:, 0]
        for i in range(1, L):
            m = mask[:, i]
            gold = gold + torch.where(m, step[tags[:, i - 1], tags[:, i]] + em[ar, i, tags[:, i]],
                                      torch.zeros(B))
            nxt = torch.logsumexp(alpha.unsqueeze(2) + step.unsqueeze(0), dim=1) + em[:, i]
            alpha = torch.where(m.unsqueeze(1), nxt, alpha)
        return (torch.logsumexp(alpha, dim=1) - gold).sum()

    def decode(self, em, lengths):
        T = em.shape[2]
        tr = self.transitions().detach().numpy()
        out = []
        for b, n in enumerate(lengths):
            e = em[b, :n].numpy()
            score = tr[T] + e[0]
            back = np.zeros((n, T), dtype=np.int64)
            for i in range(1, n):
                cand = score[:, None] + tr[:T]
                back[i] = cand.argmax(0)
                score = cand.max(0) + e[i]
            t = int(score.argmax())
            tags = [0] * n
            for i in range(n - 1, -1, -1):
                tags[i] = t
                t = int(back[i, t])
            out.append(tags)
        return out


def batch_of(d, sents, drop, rng):
    rows, offsets, weights, tags, lengths = [], [], [], [], []
    total = 0
    for s in sents:
        a, b = d["first_token"][s], d["first_token"][s + 1]
        lengths.append(b - a)
        tags.append(d["gold"][a:b])
        for t in range(a, b):
            r = d["row_offsets"][t:t + 2]
            offsets.append(total)
            rows.append(d["rows"][r[0]:r[1]])
            total += r[1] - r[0]
    rows = np.concatenate(rows)
    w = None
    if drop > 0:
        w = torch.from_numpy((rng.random(len(rows)) >= drop).astype(np.float32))
    L = max(lengths)
    tag_arr = np.zeros((len(sents), L), dtype=np.int64)
    for i, t in enumerate(tags):
        tag_arr[i, :len(t)] = t
    return (torch.from_numpy(rows.astype(np.int64)), torch.tensor(offsets, dtype=torch.int64), w, lengths,
            torch.from_numpy(tag_arr))


def spans(tags, d, s):
    """Entity spans (start, end, label) in code points from one sentence's tags."""
    a = d["first_token"][s]
    out, i, n = set(), 0, len(tags)
    while i < n:
        t = tags[i]
        if t == 0:
            i += 1
            continue
        label = (t - 1) // 2
        j = i + 1
        while j < n and tags[j] == 2 + 2 * label:
            j += 1
        out.add((int(d["token_start"][a + i]), int(d["token_end"][a + j - 1]), label))
        i = j
    return out


def evaluate(model, d, batch=64):
    model.eval()
    S = len(d["first_token"]) - 1
    gold = [set() for _ in range(S)]
    for s, start, end, label in d["entities"]:
        gold[s].add((int(start), int(end), int(label)))
    order = sorted(range(S), key=lambda s: d["first_token"][s + 1] - d["first_token"][s])
    correct = predicted = 0
    per = {}
    with torch.no_grad():
        for k in range(0, S, batch):
            sents = [s for s in order[k:k + batch] if d["first_token"][s + 1] > d["first_token"][s]]
            if not sents:
                continue
            rows, offs, _, lengths, _ = batch_of(d, sents, 0, None)
            em, _ = model.emissions(rows, offs, None, lengths)
            for s, tags in zip(sents, model.decode(em, lengths)):
                p = spans(tags, d, s)
                predicted += len(p)
                correct += len(p & gold[s])
                for x in p:
                    per.setdefault(x[2], [0, 0, 0])[1] += 1
                for x in p & gold[s]:
                    per.setdefault(x[2], [0, 0, 0])[2] += 1
    total_gold = sum(len(g) for g in gold)
    for g in gold:
        for x in g:
            per.setdefault(x[2], [0, 0, 0])[0] += 1
    f1 = 2 * correct / max(1, predicted + total_gold)
    per_f1 = {k: 2 * v[2] / max(1, v[0] + v[1]) for k, v in per.items()}
    model.train()
    return f1, per_f1


def export(model, path, bits, hidden):
    """Weights file: "KWNEURW1", then (name, shape, float32 data) records."""
    sd = {k: v.detach().float().contiguous() for k, v in model.state_dict().items() if k != "block"}
    with open(path, "wb") as f:
        f.write(b"KWNEURW1")
        f.write(struct.pack("<iii", bits, hidden, len(sd)))
        for name, t in sd.items():
            nb = name.encode()
            f.write(struct.pack("<i", len(nb)) + nb)
            f.write(struct.pack("<i", t.dim()) + struct.pack(f"<{t.dim()}i", *t.shape))
            f.write(t.numpy().astype("<f4").tobytes())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--epochs", type=int, default=12)
    ap.add_argument("--dim", type=int, default=32)
    ap.add_argument("--hidden", type=int, default=64)
    ap.add_argument("--dropout", type=float, default=0.3)
    ap.add_argument("--row-dropout", type=float, default=0.1)
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--no-direct", action="store_true", help="no per-row tag scores (they stay zero)")
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--seed", type=int, default=20261217)
    # One thread: the batches are small, and on a shared machine more threads
    # only wait for each other (several times slower in practice).
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--limit", type=int, default=0, help="train on the first N sentences only (pipeline checks)")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    random.seed(args.seed)
    rng = np.random.default_rng(args.seed)

    train = read_dump(args.dump + "/train.bin")
    dev = read_dump(args.dump + "/dev.bin")
    T = 1 + 2 * train["labels"]
    model = Tagger(1 << train["bits"], args.dim, args.hidden, T, args.dropout, not args.no_direct)
    dense = [p for n, p in model.named_parameters() if not n.startswith("table")]
    opt_dense = torch.optim.Adam(dense, lr=args.lr)
    opt_sparse = torch.optim.SparseAdam(list(model.table.parameters()), lr=args.lr)

    S = len(train["first_token"]) - 1
    sents = [s for s in range(S) if train["first_token"][s + 1] > train["first_token"][s]]
    if args.limit:
        sents = sents[:args.limit]
    sents.sort(key=lambda s: train["first_token"][s + 1] - train["first_token"][s])
    batches = [sents[k:k + args.batch] for k in range(0, len(sents), args.batch)]
    best = -1.0
    for epoch in range(1, args.epochs + 1):
        t0 = time.time()
        random.shuffle(batches)
        lr = args.lr / (1 + 0.05 * (epoch - 1))
        for opt in (opt_dense, opt_sparse):
            for g in opt.param_groups:
                g["lr"] = lr
        total = 0.0
        for bsents in batches:
            rows, offs, w, lengths, tags = batch_of(train, bsents, args.row_dropout, rng)
            em, mask = model.emissions(rows, offs, w, lengths)
            loss = model.nll(em, tags, mask) / len(bsents)
            opt_dense.zero_grad()
            opt_sparse.zero_grad()
            loss.backward()
            nn.utils.clip_grad_norm_(dense, 5.0)
            opt_dense.step()
            opt_sparse.step()
            total += loss.item() * len(bsents)
        f1, per = evaluate(model, dev)
        print(f"epoch {epoch}: loss {total / len(sents):.4f} dev F1={f1:.4f} persName={per.get(0, 0):.4f} "
              f"{time.time() - t0:.0f} s", flush=True)
        if f1 > best:
            best = f1
            export(model, args.out, train["bits"], args.hidden)
            print(f"  kept epoch {epoch}", flush=True)
    print(f"best dev F1={best:.4f}, weights in {args.out}")


if __name__ == "__main__":
    sys.exit(main())
