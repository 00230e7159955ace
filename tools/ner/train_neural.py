#!/usr/bin/python3
"""Trains the neural kwnlp entity tagger offline (PyTorch, CPU).

The tagger: each token is the sum of learned vectors of its hashed feature
rows (the same rows the C++ feature extractor computes; read from the dumps
written by `kwerdal-ner-train --preset neural --dump DIR`), joined with a
character convolution over the token's letters (max over positions), a
bidirectional LSTM (one or more layers) over those vectors, a linear layer to
tag scores plus a direct per-row tag score, and a CRF over BIO tags with the
C++ decoder's constraints. The epoch with the best exact-span F1 on the dev
dump is kept and written as a weights file for
`kwerdal-ner-train --pack-neural`.

With --lm-weight G, training also makes the LSTM predict the neighbouring
words: the forward state at each token the next word, the backward state the
previous one (small heads over the --lm-vocab most frequent lower-cased train
words, one class for all others and one for the sentence's end), and adds G
times their mean cross-entropy to the loss. The heads only shape the LSTM's
training; they are not written to the weights file, so the tagger's file and
its cost at run time do not change. It needs one LSTM layer and feature rows
without the neighbours' words (--without-groups 20), or the states would
already see the word they predict (the word classes of --groups 1024 still
give each token its neighbours' classes: a hint, not the word).

The characters come from the sentences' texts (--train-text, --dev-text: the
data files the dump was made from) at the dump's token offsets.

    train_neural.py --dump DIR --train-text F --dev-text F --out weights.bin
                    [--epochs N] [--dim E] [--hidden H] [--layers N]
                    [--char-filters F] [--seed S] [--threads N] [--no-direct]
                    [--lm-weight G] [--lm-vocab K] [--lm-hidden M]
"""

import argparse
import copy
import gzip
import json
import random
import struct
import sys
import time

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

# Characters of a token the character layer reads; the C++ side uses the same.
MAX_CHARS = 30
PAD, UNK, BOW, EOW = 0, 1, 2, 3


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


def read_texts(path):
    """Texts of the non-empty lines, in order: the dump's sentences."""
    out = []
    with gzip.open(path, "rt", encoding="utf-8") if path.endswith(".gz") else open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip():
                out.append(json.loads(line)["text"])
    return out


def token_texts(d, texts):
    S = len(d["first_token"]) - 1
    if S != len(texts):
        raise SystemExit(f"dump has {S} sentences, text file {len(texts)}")
    out = []
    for s in range(S):
        text = texts[s]
        for t in range(d["first_token"][s], d["first_token"][s + 1]):
            a, b = int(d["token_start"][t]), int(d["token_end"][t])
            if b > len(text):
                raise SystemExit(f"sentence {s}: token beyond the text; wrong text file?")
            out.append(text[a:b])
    return out


def char_vocab(tokens, min_count):
    counts = {}
    for w in tokens:
        for ch in w[:MAX_CHARS]:
            counts[ch] = counts.get(ch, 0) + 1
    return sorted(ch for ch, n in counts.items() if n >= min_count)  # by code point


def char_ids(tokens, vocab, width):
    """Per token: BOW, its first MAX_CHARS characters, EOW, padded to at least `width`."""
    index = {ch: i + 4 for i, ch in enumerate(vocab)}
    L = max(MAX_CHARS + 2, width)
    ids = np.zeros((len(tokens), L), dtype=np.int64)
    lens = np.zeros(len(tokens), dtype=np.int64)
    for t, w in enumerate(tokens):
        seq = [BOW] + [index.get(ch, UNK) for ch in w[:MAX_CHARS]] + [EOW]
        ids[t, :len(seq)] = seq
        lens[t] = max(len(seq), width)
    return ids, lens


def lm_targets(d, tokens, size):
    """Per token of the dump: the class of the next and of the previous word
    of its sentence. Classes: the `size` most frequent lower-cased words (ties
    by the word), then one for any other word, then one for the sentence's end."""
    counts = {}
    words = [w.lower() for w in tokens]
    for w in words:
        counts[w] = counts.get(w, 0) + 1
    index = {w: i for i, w in enumerate(sorted(counts, key=lambda w: (-counts[w], w))[:size])}
    ids = np.array([index.get(w, size) for w in words], dtype=np.int64)
    end = size + 1
    nxt = np.full(len(ids), end, dtype=np.int64)
    prev = np.full(len(ids), end, dtype=np.int64)
    first = d["first_token"]
    for s in range(len(first) - 1):
        a, b = int(first[s]), int(first[s + 1])
        nxt[a:b - 1] = ids[a + 1:b]
        prev[a + 1:b] = ids[a:b - 1]
    return nxt, prev, len(index)


def document_folds(texts_path, folds):
    """Fold of every sentence: documents dealt in their order of appearance."""
    docs, out = {}, []
    with gzip.open(texts_path, "rt", encoding="utf-8") if texts_path.endswith(".gz") else \
            open(texts_path, encoding="utf-8") as f:
        for line in f:
            if line.strip():
                doc = json.loads(line)["id"].rsplit("#", 1)[0]
                out.append(docs.setdefault(doc, len(docs)) % folds)
    return out


def make_folds(texts_path, folds, out_dir):
    """Writes rest<k>.jsonl (train without fold k) and held<k>.jsonl (fold k)."""
    fold = document_folds(texts_path, folds)
    with gzip.open(texts_path, "rt", encoding="utf-8") if texts_path.endswith(".gz") else \
            open(texts_path, encoding="utf-8") as f:
        lines = [line.rstrip("\n") + "\n" for line in f if line.strip()]
    for k in range(folds):
        with open(f"{out_dir}/rest{k}.jsonl", "w", encoding="utf-8") as rest, \
                open(f"{out_dir}/held{k}.jsonl", "w", encoding="utf-8") as held:
            for line, fo in zip(lines, fold):
                (held if fo == k else rest).write(line)


def read_scores(path):
    """A kwerdal-ner-emit file: tokens per sentence, scores, transitions."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"KWNEREMT":
        raise SystemExit(f"{path}: not a kwerdal-ner-emit file")
    S, N, T = struct.unpack_from("<3i", data, 8)
    counts = np.frombuffer(data, dtype="<i4", count=S, offset=20)
    scores = np.frombuffer(data, dtype="<f4", count=N * T, offset=20 + 4 * S).reshape(N, T)
    trans = np.frombuffer(data, dtype="<f4", count=(T + 1) * T, offset=20 + 4 * S + 4 * N * T).reshape(T + 1, T)
    return counts, scores, trans


def linear_scores(d, scores_dir, texts_path, folds):
    """Held-out linear scores of the train dump's tokens, in dump order."""
    fold = document_folds(texts_path, folds)
    parts = [read_scores(f"{scores_dir}/held{k}.emit") for k in range(folds)]
    out = np.zeros((len(d["gold"]), parts[0][1].shape[1]), dtype=np.float32)
    at = [0] * folds  # next sentence and token of each fold's file
    tok = [0] * folds
    for s, k in enumerate(fold):
        a, b = d["first_token"][s], d["first_token"][s + 1]
        counts, scores, _ = parts[k]
        if counts[at[k]] != b - a:
            raise SystemExit(f"sentence {s}: {counts[at[k]]} scored tokens, {b - a} in the dump")
        out[a:b] = scores[tok[k]:tok[k] + b - a]
        tok[k] += b - a
        at[k] += 1
    return out


def allowed_matrix(T):
    """(T + 1) x T: True where tag t may follow p (last row: sentence start)."""
    m = np.ones((T + 1, T), dtype=bool)
    for p in range(T + 1):
        for t in range(T):
            if t != 0 and t % 2 == 0:
                m[p, t] = p == t or p == t - 1
    return m


class WordHead(nn.Module):
    """Cross-entropy of word classes from states, with the classes split into
    about sqrt(n) groups of consecutive ids: P(word) = P(group) P(word | group).
    A full softmax over thousands of words would cost the trainer several
    times the tagger itself on this CPU; this costs a small share."""

    def __init__(self, hidden, inner, classes):
        super().__init__()
        self.size = int(np.ceil(np.sqrt(classes)))
        groups = (classes + self.size - 1) // self.size
        self.inner = nn.Sequential(nn.Linear(hidden, inner), nn.Tanh()) if inner else nn.Identity()
        width = inner or hidden
        self.group = nn.Linear(width, groups)
        bound = 1 / np.sqrt(width)
        self.word = nn.Parameter(torch.empty(groups, self.size, width).uniform_(-bound, bound))
        self.word_bias = nn.Parameter(torch.zeros(groups, self.size))

    def forward(self, h, target):
        m = self.inner(h)
        g = target // self.size
        in_group = torch.bmm(self.word[g], m.unsqueeze(2)).squeeze(2) + self.word_bias[g]
        return F.cross_entropy(self.group(m), g) + F.cross_entropy(in_group, target % self.size)


class Tagger(nn.Module):
    def __init__(self, rows, dim, hidden, T, dropout, direct=True, chars=0, char_dim=0, filters=0, width=3,
                 layers=1, linear_trans=None, lm_classes=0, lm_hidden=0):
        super().__init__()
        self.dim, self.T, self.direct, self.filters, self.width = dim, T, direct, filters, width
        self.table = nn.EmbeddingBag(rows, dim + T, mode="sum", sparse=True)
        with torch.no_grad():
            self.table.weight.normal_(0.0, 0.05)
            self.table.weight[:, dim:].zero_()
        if filters:
            self.char_emb = nn.Embedding(chars + 4, char_dim, padding_idx=PAD)
            self.conv = nn.Conv1d(char_dim, filters, width)
        self.lstm = nn.LSTM(dim + filters, hidden, num_layers=layers, batch_first=True, bidirectional=True,
                            dropout=dropout if layers > 1 else 0.0)
        self.out = nn.Linear(2 * hidden, T)
        self.trans = nn.Parameter(torch.zeros(T + 1, T))
        self.drop = nn.Dropout(dropout)
        self.register_buffer("block", torch.tensor(~allowed_matrix(T), dtype=torch.float32) * -1e4)
        self.stacked = linear_trans is not None
        if self.stacked:
            # The linear tagger's scores and transitions, times a learned
            # weight, are added: the network learns what they miss.
            self.linear_weight = nn.Parameter(torch.ones(1))
            self.register_buffer("linear_trans", torch.from_numpy(np.array(linear_trans, dtype=np.float32)))
        if lm_classes:
            # Word prediction heads, one per direction; training only (names
            # starting with "lm_" are not exported).
            self.lm_next = WordHead(hidden, lm_hidden, lm_classes)
            self.lm_prev = WordHead(hidden, lm_hidden, lm_classes)

    def char_features(self, ids, lens):
        c = self.conv(self.char_emb(ids).transpose(1, 2))  # tokens x filters x positions
        valid = torch.arange(c.shape[2]).unsqueeze(0) <= (lens - self.width).unsqueeze(1)
        c = c.masked_fill(~valid.unsqueeze(1), -1e4)
        return torch.tanh(c.max(dim=2).values)

    def emissions(self, rows, offsets, weights, lengths, ids=None, lens=None, lin=None, states=False):
        B, L = len(lengths), max(lengths)
        bag = self.table(rows, offsets, per_sample_weights=weights)
        x_all, direct_all = bag[:, :self.dim], bag[:, self.dim:]
        if self.filters:
            x_all = torch.cat([x_all, self.char_features(ids, lens)], dim=1)
        x = torch.zeros(B, L, x_all.shape[1])
        direct = torch.zeros(B, L, self.T)
        mask = torch.zeros(B, L, dtype=torch.bool)
        for b, n in enumerate(lengths):
            mask[b, :n] = True
        x[mask] = x_all
        if self.direct:
            direct[mask] = direct_all
        if self.stacked:
            direct[mask] += self.linear_weight * lin
        packed = nn.utils.rnn.pack_padded_sequence(self.drop(x), torch.tensor(lengths), batch_first=True,
                                                   enforce_sorted=False)
        h, _ = self.lstm(packed)
        h, _ = nn.utils.rnn.pad_packed_sequence(h, batch_first=True, total_length=L)
        h = self.drop(h)
        if states:
            return self.out(h) + direct, mask, h
        return self.out(h) + direct, mask

    def lm_loss(self, h, mask, nxt, prev):
        """Mean cross-entropy of the next word from the forward states and of
        the previous word from the backward states; the targets are in the
        order of h[mask] (sentence by sentence)."""
        H = h.shape[2] // 2
        fwd, bwd = h[:, :, :H][mask], h[:, :, H:][mask]
        return (self.lm_next(fwd, nxt) + self.lm_prev(bwd, prev)) / 2

    def transitions(self):
        if self.stacked:
            return self.trans + self.block + self.linear_weight * self.linear_trans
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


def batch_of(d, sents, drop, rng, token_drop=0.0):
    rows, offsets, counts, tags, lengths, toks = [], [], [], [], [], []
    total = 0
    for s in sents:
        a, b = d["first_token"][s], d["first_token"][s + 1]
        lengths.append(b - a)
        tags.append(d["gold"][a:b])
        toks.append(np.arange(a, b))
        for t in range(a, b):
            r = d["row_offsets"][t:t + 2]
            offsets.append(total)
            rows.append(d["rows"][r[0]:r[1]])
            counts.append(r[1] - r[0])
            total += r[1] - r[0]
    rows = np.concatenate(rows)
    w = None
    if drop > 0 or token_drop > 0:
        keep = (rng.random(len(rows)) >= drop).astype(np.float32)
        if token_drop > 0:
            # A whole token's rows at once: the characters must carry it.
            keep *= np.repeat((rng.random(len(counts)) >= token_drop).astype(np.float32), counts)
        w = torch.from_numpy(keep)
    L = max(lengths)
    tag_arr = np.zeros((len(sents), L), dtype=np.int64)
    for i, t in enumerate(tags):
        tag_arr[i, :len(t)] = t
    toks = np.concatenate(toks)
    ids = lens = lin = None
    if "char_ids" in d:
        lens = torch.from_numpy(d["char_lens"][toks])
        ids = torch.from_numpy(d["char_ids"][toks, :int(lens.max())])
    if "lin" in d:
        lin = torch.from_numpy(d["lin"][toks])
    return (torch.from_numpy(rows.astype(np.int64)), torch.tensor(offsets, dtype=torch.int64), w, lengths,
            torch.from_numpy(tag_arr), ids, lens, lin)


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
            rows, offs, _, lengths, _, ids, lens, lin = batch_of(d, sents, 0, None)
            em, _ = model.emissions(rows, offs, None, lengths, ids, lens, lin)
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


def export(model, path, bits, hidden, vocab):
    """Weights file: "KWNEURW1", then (name, shape, float32 data) records;
    the character list is the record "chars" (code points as floats)."""
    sd = {k: v.detach().float().contiguous() for k, v in model.state_dict().items()
          if k not in ("block", "linear_trans") and not k.startswith("lm_")}
    if model.filters:
        sd["chars"] = torch.tensor([float(ord(c)) for c in vocab], dtype=torch.float32)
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
    ap.add_argument("--dump")
    ap.add_argument("--out")
    ap.add_argument("--train-text", help="the data file of the train dump (needed for --char-filters)")
    ap.add_argument("--dev-text", help="the data file of the dev dump")
    ap.add_argument("--epochs", type=int, default=12)
    ap.add_argument("--dim", type=int, default=32)
    ap.add_argument("--hidden", type=int, default=64)
    ap.add_argument("--layers", type=int, default=1)
    ap.add_argument("--char-dim", type=int, default=24)
    ap.add_argument("--char-filters", type=int, default=0, help="0: no character layer")
    ap.add_argument("--char-width", type=int, default=3)
    ap.add_argument("--char-min-count", type=int, default=3)
    ap.add_argument("--dropout", type=float, default=0.3)
    ap.add_argument("--row-dropout", type=float, default=0.1)
    ap.add_argument("--token-dropout", type=float, default=0.0, help="share of tokens trained without their rows")
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--table-lr", type=float, default=0, help="learning rate of the feature table (default --lr)")
    ap.add_argument("--no-direct", action="store_true", help="no per-row tag scores (they stay zero)")
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--seed", type=int, default=20261217)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--linear-scores", help="folder of kwerdal-ner-emit files: held<k>.emit (held-out folds of "
                    "train) and dev.emit; the network learns on top of those scores")
    ap.add_argument("--folds", type=int, default=4)
    ap.add_argument("--make-folds", help="write the train text's folds (rest<k>.jsonl, held<k>.jsonl) here and stop")
    ap.add_argument("--average-from", type=int, default=0,
                    help="also score the mean of the weights after each epoch from this one on")
    ap.add_argument("--limit", type=int, default=0, help="train on the first N sentences only (pipeline checks)")
    ap.add_argument("--lm-weight", type=float, default=0.0,
                    help="weight of the neighbouring-word prediction loss (0: none)")
    ap.add_argument("--lm-vocab", type=int, default=5000, help="words the prediction heads tell apart")
    ap.add_argument("--lm-hidden", type=int, default=64, help="hidden layer of each prediction head (0: none)")
    args = ap.parse_args()

    if args.make_folds:
        make_folds(args.train_text, args.folds, args.make_folds)
        return 0
    if not args.dump or not args.out:
        raise SystemExit("--dump and --out are needed")
    if args.lm_weight < 0 or (args.lm_weight > 0 and args.lm_vocab < 1):
        raise SystemExit("--lm-weight must be >= 0 and --lm-vocab >= 1")
    if args.lm_weight > 0 and args.layers > 1:
        # An upper layer's forward states read the lower layer's backward
        # states, which have seen the word to predict.
        raise SystemExit("--lm-weight needs --layers 1")
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    random.seed(args.seed)
    rng = np.random.default_rng(args.seed)

    train = read_dump(args.dump + "/train.bin")
    dev = read_dump(args.dump + "/dev.bin")
    vocab, train_tokens = [], None
    if args.lm_weight > 0:
        if not args.train_text:
            raise SystemExit("--lm-weight needs --train-text")
        train_tokens = token_texts(train, read_texts(args.train_text))
        train["lm_next"], train["lm_prev"], known = lm_targets(train, train_tokens, args.lm_vocab)
        print(f"word prediction: {known} words + other + end, weight {args.lm_weight}", flush=True)
    if args.char_filters:
        if not args.train_text or not args.dev_text:
            raise SystemExit("--char-filters needs --train-text and --dev-text")
        if train_tokens is None:
            train_tokens = token_texts(train, read_texts(args.train_text))
        vocab = char_vocab(train_tokens, args.char_min_count)
        for d, tokens in ((train, train_tokens), (dev, token_texts(dev, read_texts(args.dev_text)))):
            d["char_ids"], d["char_lens"] = char_ids(tokens, vocab, args.char_width)
        print(f"{len(vocab)} characters", flush=True)
    T = 1 + 2 * train["labels"]
    linear_trans = None
    if args.linear_scores:
        train["lin"] = linear_scores(train, args.linear_scores, args.train_text, args.folds)
        counts, dev["lin"], linear_trans = read_scores(args.linear_scores + "/dev.emit")
        if not np.array_equal(counts, np.diff(dev["first_token"])):
            raise SystemExit("dev.emit does not match the dev dump")
    model = Tagger(1 << train["bits"], args.dim, args.hidden, T, args.dropout, not args.no_direct, len(vocab),
                   args.char_dim, args.char_filters, args.char_width, args.layers, linear_trans,
                   known + 2 if args.lm_weight > 0 else 0, args.lm_hidden)
    dense = [p for n, p in model.named_parameters() if not n.startswith("table")]
    opt_dense = torch.optim.Adam(dense, lr=args.lr)
    table_lr = args.table_lr or args.lr
    opt_sparse = torch.optim.SparseAdam(list(model.table.parameters()), lr=table_lr)

    S = len(train["first_token"]) - 1
    sents = [s for s in range(S) if train["first_token"][s + 1] > train["first_token"][s]]
    if args.limit:
        sents = sents[:args.limit]
    sents.sort(key=lambda s: train["first_token"][s + 1] - train["first_token"][s])
    batches = [sents[k:k + args.batch] for k in range(0, len(sents), args.batch)]
    best = -1.0
    averaged, count = None, 0
    for epoch in range(1, args.epochs + 1):
        t0 = time.time()
        random.shuffle(batches)
        decay = 1 / (1 + 0.05 * (epoch - 1))
        for opt, lr in ((opt_dense, args.lr), (opt_sparse, table_lr)):
            for g in opt.param_groups:
                g["lr"] = lr * decay
        total = lm_total = 0.0
        for bsents in batches:
            rows, offs, w, lengths, tags, ids, lens, lin = batch_of(train, bsents, args.row_dropout, rng,
                                                                    args.token_dropout)
            if args.lm_weight > 0:
                em, mask, h = model.emissions(rows, offs, w, lengths, ids, lens, lin, states=True)
                toks = np.concatenate([np.arange(train["first_token"][s], train["first_token"][s + 1])
                                       for s in bsents])
                lm = model.lm_loss(h, mask, torch.from_numpy(train["lm_next"][toks]),
                                   torch.from_numpy(train["lm_prev"][toks]))
                nll = model.nll(em, tags, mask) / len(bsents)
                loss = nll + args.lm_weight * lm
                lm_total += lm.item() * len(bsents)
            else:
                em, mask = model.emissions(rows, offs, w, lengths, ids, lens, lin)
                loss = nll = model.nll(em, tags, mask) / len(bsents)
            opt_dense.zero_grad()
            opt_sparse.zero_grad()
            loss.backward()
            nn.utils.clip_grad_norm_(dense, 5.0)
            opt_dense.step()
            opt_sparse.step()
            total += nll.item() * len(bsents)
        f1, per = evaluate(model, dev)
        weight = f" linear weight {model.linear_weight.item():.3f}" if model.stacked else ""
        if args.lm_weight > 0:
            weight += f" word prediction {lm_total / len(sents):.4f}"
        print(f"epoch {epoch}: loss {total / len(sents):.4f} dev F1={f1:.4f} persName={per.get(0, 0):.4f} "
              f"{time.time() - t0:.0f} s{weight}", flush=True)
        if f1 > best:
            best = f1
            export(model, args.out, train["bits"], args.hidden, vocab)
            print(f"  kept epoch {epoch}", flush=True)
        if args.average_from and epoch >= args.average_from:
            # The mean of the epochs' weights: smoother than any one of them.
            state = {k: v.detach().clone() for k, v in model.state_dict().items()}
            if averaged is None:
                averaged, count = state, 1
            else:
                count += 1
                for k, v in state.items():
                    averaged[k] += (v - averaged[k]) / count
            mean_model = copy.deepcopy(model)
            mean_model.load_state_dict(averaged)
            f1, per = evaluate(mean_model, dev)
            print(f"  mean of epochs {args.average_from}-{epoch}: dev F1={f1:.4f} persName={per.get(0, 0):.4f}",
                  flush=True)
            if f1 > best:
                best = f1
                export(mean_model, args.out, train["bits"], args.hidden, vocab)
                print(f"  kept the mean of epochs {args.average_from}-{epoch}", flush=True)
    print(f"best dev F1={best:.4f}, weights in {args.out}")


if __name__ == "__main__":
    sys.exit(main())
