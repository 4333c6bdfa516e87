"""Trains one or more of the six networks on the synthetic patches and
converts them to share/*.tflite (batch 1, float32, no quantization).

usage: train.py DATA_DIR [ticks type abo id head loc, each optionally NAME:MINUTES] [--minutes M] [--out DIR]
                [--init] [--lr R] [--augment S] [--rows DIR]... [--heads DIR]... [--grids DIR]...
                [--ticks-widths A,B,C] [--ticks-fourth N] [--epochs N]
--init goes on from the weights of the file already in --out (same architecture).
--augment S changes the look of the ticks and code networks' training patches on
the fly (augment.py, strength S; 0, the default, trains on the patches as drawn).
"""
import argparse
import math
import os
import sys
import time

os.environ.setdefault("TF_NUM_INTRAOP_THREADS", "6")
os.environ.setdefault("TF_NUM_INTEROP_THREADS", "1")
os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")

import numpy as np  # noqa: E402
import tensorflow as tf  # noqa: E402
import keras  # noqa: E402

tf.config.threading.set_intra_op_parallelism_threads(int(os.environ["TF_NUM_INTRAOP_THREADS"]))
tf.config.threading.set_inter_op_parallelism_threads(1)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "synth"))
import augment  # noqa: E402
import dataset  # noqa: E402
import nets  # noqa: E402
import targets  # noqa: E402

SEED = 20261220


class TimeLimit(keras.callbacks.Callback):
    """Stops at the time budget and decays the learning rate along it (cosine
    on the elapsed share), so a short budget still ends on a small rate."""

    def __init__(self, seconds, lr):
        super().__init__()
        self.start, self.seconds, self.lr = time.time(), seconds, lr
        self.epoch_time = 0.0

    def on_epoch_begin(self, epoch, logs=None):
        self.t0 = time.time()
        # the share reached by the end of this epoch, so the last one runs at the low end
        f = min(1.0, (time.time() - self.start + self.epoch_time) / self.seconds)
        self.model.optimizer.learning_rate.assign(self.lr * (0.03 + 0.97 * 0.5 * (1 + math.cos(math.pi * f))))

    def on_epoch_end(self, epoch, logs=None):
        self.epoch_time = time.time() - self.t0
        if time.time() - self.start + 0.5 * self.epoch_time > self.seconds:
            self.model.stop_training = True


INIT = {"from": None, "lr": None}   # set by --init and --lr
TICKS = {"widths": nets.TICKS_WIDTHS, "fourth": nets.TICKS_FOURTH, "epochs": 24}   # set by --ticks-widths, --ticks-fourth, --epochs
AUGMENT = {"strength": 0.0, "workers": 2}   # set by --augment


def _augmented(x, y, batch, look=None):
    """Batches of (x, y) in a new order each epoch, x changed afresh by
    augment.randomise (with the options in look) in numpy workers beside the
    training's own threads. y is one target or a tuple of them."""
    n, counter = len(x), iter(range(1 << 62))
    ys = y if isinstance(y, tuple) else (y,)

    def load(idx):
        rng = np.random.default_rng([SEED, next(counter)])
        return (augment.randomise(x[idx, ..., 0], rng, AUGMENT["strength"], **(look or {}))[..., None],
                *(v[idx] for v in ys))

    def tf_load(idx):
        xb, *yb = tf.numpy_function(load, [idx], [tf.uint8] + [tf.as_dtype(v.dtype) for v in ys])
        xb.set_shape((None, *x.shape[1:]))
        for t, v in zip(yb, ys):
            t.set_shape((None, *v.shape[1:]))
        return xb, (tuple(yb) if isinstance(y, tuple) else yb[0])

    ds = (tf.data.Dataset.range(n).shuffle(n, seed=SEED, reshuffle_each_iteration=True).batch(batch)
          .map(tf_load, num_parallel_calls=AUGMENT["workers"], deterministic=True).prefetch(4))
    opt = tf.data.Options()
    opt.threading.private_threadpool_size = AUGMENT["workers"]
    return ds.with_options(opt)


def _start(model, which, runtime=None):
    """Loads the shipped weights into model when asked (runtime: the model as converted)."""
    if INIT["from"]:
        try:
            gap = nets.load_same_network(runtime or model, os.path.join(INIT["from"], nets.FILES[which]), 1e-3)
        except ValueError as e:
            raise SystemExit(f"{which}: {e}")
        print(f"{which}: from the weights of {INIT['from']} (largest output gap {gap:.2g})", flush=True)


def _fit(model, x, y, loss, epochs, minutes, batch=64, metrics=None, lr=2e-3, loss_weights=None, may_augment=False,
         look=None):
    lr = INIT["lr"] or lr
    n = len(x)
    cut = int(n * 0.95)
    model.compile(optimizer=keras.optimizers.Adam(lr), loss=loss, metrics=metrics or [], loss_weights=loss_weights)
    # the held-back twentieth, less the copies of training patches a repeated folder puts there
    val = dataset.held_out(x, cut)
    if isinstance(y, tuple):
        y_fit, y_val = tuple(v[:cut] for v in y), tuple(v[val] for v in y)
    else:
        y_fit, y_val = y[:cut], y[val]
    if len(val) < n - cut:
        print(f"held back: {len(val)} of {n - cut} patches (the rest copies of training ones)", flush=True)
    if may_augment and AUGMENT["strength"] > 0:
        # the held-back twentieth stays as drawn: its loss is the one the reader would see
        model.fit(_augmented(x[:cut], y_fit, batch, look), validation_data=(x[val], y_val), epochs=epochs,
                  batch_size=None, callbacks=[TimeLimit(minutes * 60, lr)], verbose=2)
        return
    model.fit(x[:cut], y_fit, validation_data=(x[val], y_val), epochs=epochs, batch_size=batch,
              callbacks=[TimeLimit(minutes * 60, lr)], verbose=2, shuffle=True)


def _merged(data, extra, name, keys):
    """The patches of data, with those of the folders in extra (a list) after them, shuffled."""
    d = dict(np.load(os.path.join(data, name)))
    if extra:
        parts = [d] + [np.load(os.path.join(e, name)) for e in extra]
        d = {k: np.concatenate([p[k] for p in parts]) for k in keys}
        order = np.random.default_rng(SEED).permutation(len(d["x"]))
        d = {k: v[order] for k, v in d.items()}
    return d


def train_rows(data, which, minutes, extra=None):
    d = _merged(data, extra, "rows.npz", ("x", "ticks", "type"))
    x = d["x"][..., None]
    if which == "ticks":
        m = nets.ticks_net(TICKS["widths"], TICKS["fourth"])
        _start(m, which)
        _fit(m, x, d["ticks"].astype(np.float32), "binary_crossentropy", TICKS["epochs"], minutes,
             metrics=["binary_accuracy"], may_augment=True)
    else:
        m = nets.type_net()
        _start(m, which)
        _fit(m, x, d["type"].astype(np.int32), "sparse_categorical_crossentropy", 12, minutes, metrics=["accuracy"])
    return m, nets.ROWS_IN


def train_heads(data, which, minutes, extra=None, id_widths=None):
    d = _merged(data, extra, "heads.npz", ("x", "code", "subject", "marks"))
    x = d["x"][..., None]
    if which == "id":
        shape = {"widths": id_widths} if id_widths else {}
        m, both = nets.id_net(**shape)
        _start(m, which)
        _fit(both, x, (d["code"], d["marks"].astype(np.float32)),
             ["sparse_categorical_crossentropy", "binary_crossentropy"], 30, minutes,
             metrics=[["accuracy"], []], loss_weights=[1.0, 2.0], may_augment=True, look=augment.HEADS)
        return m, nets.ID_IN
    m = nets.abo_net()
    _start(m, "abo")
    _fit(m, x[:, :, 110:], d["subject"], "sparse_categorical_crossentropy", 12, minutes, metrics=["accuracy"])
    return m, nets.ABO_IN


def _copies(n, patches=24000):
    """Shifted copies of each of n pages: about 24 000 patches in all, since
    the large grid inputs are held in memory (12 000 strips: 2, 7200 bands: 3)."""
    return max(1, round(patches / n))


def train_grid(data, which, minutes, extra=None):
    rng = np.random.default_rng(SEED)
    if which == "loc":
        d = _merged(data, extra, "strips.npz", ("x", "rows", "kind"))
        x, y = targets.loc_set(rng, d["x"], d["rows"], copies=_copies(len(d["x"])))
        m = nets.loc_net()
        _start(m, which, nets.column_major(m, nets.LOC_GRID))
        _fit(m, x, y, nets.grid_loss(4.0), 30, minutes, batch=16, lr=2e-3)
        return nets.column_major(m, nets.LOC_GRID), nets.LOC_IN
    d = _merged(data, extra, "bands.npz", ("x", "anchor", "kind"))
    x, y = targets.head_set(rng, d["x"], d["anchor"], copies=_copies(len(d["x"])))
    m = nets.head_net()
    _start(m, "head", nets.column_major(m, nets.HEAD_GRID))
    _fit(m, x, y, nets.grid_loss(4.0), 30, minutes, batch=16, lr=2e-3)
    return nets.column_major(m, nets.HEAD_GRID), nets.HEAD_IN


def main():
    global SEED
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("models", nargs="*", default=["ticks", "type", "abo", "id", "head", "loc"])
    ap.add_argument("--minutes", type=float, default=25)
    ap.add_argument("--out", default=os.path.join(ROOT, "share"))
    ap.add_argument("--heads", action="append", help="a folder of extra header patches (dataset.py --heads-only)")
    ap.add_argument("--rows", action="append", help="a folder of extra answer-row patches (dataset.py --rows-only)")
    ap.add_argument("--grids", action="append", help="a folder of extra pages' bands and strips (dataset.py)")
    ap.add_argument("--id-widths", help="channels of the code network's convolutions, e.g. 16,24,32")
    ap.add_argument("--ticks-widths", help="channels of the ticks network's three convolutions "
                    f"({','.join(map(str, nets.TICKS_WIDTHS))} by default)")
    ap.add_argument("--ticks-fourth", type=int, default=nets.TICKS_FOURTH,
                    help=f"channels of a fourth convolution of the ticks network, after the third "
                    f"(0: none; {nets.TICKS_FOURTH} by default)")
    ap.add_argument("--epochs", type=int, default=24,
                    help="the ticks network's cap on epochs (the time budget stops it first when shorter)")
    ap.add_argument("--init", action="store_true", help="go on from the weights of the files in --out")
    ap.add_argument("--lr", type=float, help="starting learning rate (a fine-tuning wants a lower one)")
    ap.add_argument("--augment", type=float, default=0.0,
                    help="strength of the ticks and code networks' random changes of look (augment.py)")
    ap.add_argument("--augment-workers", type=int, default=2, help="numpy workers drawing those changes")
    ap.add_argument("--seed", type=int, default=SEED,
                    help="seed of the first weights and of the order of the patches (another seed gives "
                    "another network of the same recipe, e.g. to sit beside the first in ensemble.py)")
    a = ap.parse_args()
    SEED = a.seed
    AUGMENT.update({"strength": a.augment, "workers": a.augment_workers})
    INIT.update({"from": a.out if a.init else None, "lr": a.lr})
    if a.ticks_widths:
        TICKS["widths"] = tuple(int(v) for v in a.ticks_widths.split(","))
    TICKS.update({"fourth": a.ticks_fourth, "epochs": a.epochs})
    os.makedirs(a.out, exist_ok=True)   # before training: a missing folder must not cost the run
    id_widths = tuple(int(v) for v in a.id_widths.split(",")) if a.id_widths else None
    for request in a.models:
        which, _, mins = request.partition(":")   # "loc:20" gives that model its own budget
        minutes = float(mins) if mins else a.minutes
        keras.utils.set_random_seed(SEED)
        t0 = time.time()
        if which in ("ticks", "type"):
            m, shape = train_rows(a.data, which, minutes, a.rows)
        elif which in ("id", "abo"):
            m, shape = train_heads(a.data, which, minutes, a.heads, id_widths)
        else:
            m, shape = train_grid(a.data, which, minutes, a.grids)
        path = os.path.join(a.out, nets.FILES[which])
        size = nets.convert(m, shape, path)
        print(f"{which}: {path} {size} bytes, {nets.flops(m) / 1e6:.1f} MFLOP, "
              f"{(time.time() - t0) / 60:.1f} min", flush=True)


if __name__ == "__main__":
    main()
