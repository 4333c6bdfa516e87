"""Teachers for the ticks and code networks, and the distillation of one
into the shipped architecture.

A teacher is ResNet18 pretrained on ImageNet (timm/resnet18.a1_in1k, taken
from the model hub by name) under the network's own outputs, fine-tuned on
the synthetic patches with augment.py's random changes of look. Features
learnt on photographs hold better on pens and cameras the synthetic pages
never drew than features learnt on those pages alone. A whole teacher is
too slow for the reader (about 1 GFLOP a pass, five passes a header); its
stem and first stage alone (train code --stages 1, 0.3 GFLOP) are the
shipped code network, written out by export. distil teaches a teacher's
outputs to the shipped small networks instead: the target of each patch is
alpha * truth + (1 - alpha) * the teacher's reading of it, on the patch as
drawn or changed in look.

usage: teacher.py train {ticks,code} OUT.keras --data DIR... --val DIR... [--minutes M] [--threads T]
                  [--stages N]
       teacher.py export TEACHER.keras OUT_DIR     (a code teacher as OUT_DIR's code network file)
       teacher.py distil {ticks,code} TEACHER.keras OUT_DIR --data DIR... [--minutes M] [--alpha A]
                  [--plain P] [--threads T]
distil goes on from the network's file in OUT_DIR and writes it back there.
DIRs are dataset.py output (rows.npz for ticks, heads.npz for code).
"""
import argparse
import math
import os
import sys
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")

import numpy as np  # noqa: E402
import tensorflow as tf  # noqa: E402
import keras  # noqa: E402
from keras import layers  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import augment  # noqa: E402
import nets  # noqa: E402
import train as training  # noqa: E402   its loading, batches of changed looks and weight check

BACKBONE = "timm/resnet18.a1_in1k"
MEAN = np.array([0.485, 0.456, 0.406], np.float32)
STD = np.array([0.229, 0.224, 0.225], np.float32)
SEED = 20270104


def pretrained(name=BACKBONE):
    from huggingface_hub import hf_hub_download
    from safetensors.numpy import load_file
    return load_file(hf_hub_download(name, "model.safetensors"))


def backbone(w, shape, stages=4):
    """ResNet18's first stages (all four by default) on a grey patch, weights
    w (timm's names and layouts). Padding is explicit so that every stride-2
    layer sees the same neighbourhood as in the original. Fewer stages end
    in a max pool of 2, so that the dense layers stay small."""
    i = keras.Input((*shape, 1))
    x = layers.Rescaling(1 / 255.0)(i)
    x = layers.Concatenate()([x, x, x])
    x = layers.Normalization(mean=MEAN, variance=STD ** 2)(x)
    todo = []

    def conv(x, name, k, s, pad):
        t = w[name + ".weight"]
        c = layers.Conv2D(t.shape[0], k, strides=s, padding="valid", use_bias=False)
        y = c(layers.ZeroPadding2D(pad)(x) if pad else x)
        todo.append((c, [np.transpose(t, (2, 3, 1, 0))]))   # OIHW -> HWIO
        return y

    def bn(x, name):
        b = layers.BatchNormalization(epsilon=1e-5, momentum=0.9)
        y = b(x)
        todo.append((b, [w[name + s] for s in (".weight", ".bias", ".running_mean", ".running_var")]))
        return y

    x = layers.ReLU()(bn(conv(x, "conv1", 7, 2, 3), "bn1"))
    x = layers.MaxPooling2D(3, 2)(layers.ZeroPadding2D(1)(x))   # after a ReLU, zero padding is -inf padding
    for stage in range(1, stages + 1):
        for block in range(2):
            p = f"layer{stage}.{block}"
            s = 2 if stage > 1 and block == 0 else 1
            y = layers.ReLU()(bn(conv(x, p + ".conv1", 3, s, 1), p + ".bn1"))
            y = bn(conv(y, p + ".conv2", 3, 1, 1), p + ".bn2")
            if p + ".downsample.0.weight" in w:
                x = bn(conv(x, p + ".downsample.0", 1, s, 0), p + ".downsample.1")
            x = layers.ReLU()(layers.Add()([x, y]))
    for l, v in todo:
        l.set_weights(v)
    if stages < 4:
        x = layers.MaxPooling2D(2)(x)
    return i, layers.Dropout(0.3)(layers.Flatten()(x))


def ticks_teacher():
    i, x = backbone(pretrained(), nets.ROWS_IN)
    return keras.Model(i, layers.Dense(8, activation="sigmoid")(x))


def code_teacher(stages=4):
    """The code network's two outputs (nets.id_net) over the backbone."""
    i, feats = backbone(pretrained(), nets.ID_IN, stages)
    fixed = layers.Dense(100, use_bias=False, trainable=False, name="codes")
    x = fixed(layers.Dense(21)(feats))
    fixed.set_weights([nets.code_matrix()])
    codes = layers.Softmax(name="code")(x)
    return keras.Model(i, [codes, layers.Dense(20, activation="sigmoid", name="boxes")(feats)])


def patches(which, dirs):
    """x and the targets: (ticks,) for rows, (code, marks) for headers."""
    if which == "ticks":
        d = training._merged(dirs[0], dirs[1:], "rows.npz", ("x", "ticks"))
        return d["x"], (d["ticks"].astype(np.float32),)
    d = training._merged(dirs[0], dirs[1:], "heads.npz", ("x", "code", "marks"))
    return d["x"], (d["code"].astype(np.int32), d["marks"].astype(np.float32))


def look(which):
    return augment.HEADS if which == "code" else {}


def cosine(lr, start, seconds, warm=0.0):
    f = min(1.0, (time.time() - start) / seconds)
    w = min(1.0, (time.time() - start) / warm) if warm else 1.0
    return lr * w * (0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * f)))


def train(a):
    m = ticks_teacher() if a.which == "ticks" else code_teacher(a.stages)
    x, ys = patches(a.which, a.data)
    xv, yv = patches(a.which, a.val)
    print(f"{a.which} teacher: {len(x)} patches, {len(xv)} to validate", flush=True)
    training.AUGMENT.update(strength=a.augment, workers=3)
    ds = training._augmented(x[..., None], ys if len(ys) > 1 else ys[0], 64, look(a.which))
    opt = keras.optimizers.AdamW(a.lr, weight_decay=1e-4)
    if a.which == "ticks":
        m.compile(optimizer=opt, loss="binary_crossentropy", metrics=["binary_accuracy"])
        val = (xv[..., None], yv[0])
    else:
        m.compile(optimizer=opt, loss=["sparse_categorical_crossentropy", "binary_crossentropy"],
                  loss_weights=[1.0, 2.0], metrics=[["accuracy"], []])
        val = (xv[..., None], yv)
    start, seconds = time.time(), a.minutes * 60

    class Budget(keras.callbacks.Callback):
        def on_train_batch_begin(self, batch, logs=None):
            opt.learning_rate.assign(cosine(a.lr, start, seconds, warm=60))
            if time.time() - start > seconds:
                self.model.stop_training = True

        def on_epoch_end(self, epoch, logs=None):
            m.save(a.out)

    m.fit(ds, validation_data=val, epochs=1000, callbacks=[Budget()], verbose=2)
    m.save(a.out)


def distil(a):
    teacher = keras.models.load_model(a.teacher, compile=False)
    teacher.trainable = False
    name = "ticks" if a.which == "ticks" else "id"
    if a.which == "ticks":
        student = runtime = nets.ticks_net()
    else:
        runtime, student = nets.id_net()
    training.INIT["from"] = a.out
    training._start(student, name, runtime)
    x, ys = patches(a.which, a.data)
    rng = np.random.default_rng(SEED)
    opt = keras.optimizers.Adam(a.lr)
    bce, cce = keras.losses.BinaryCrossentropy(), keras.losses.CategoricalCrossentropy()

    @tf.function
    def step(xb, *yb):
        taught = teacher(xb, training=False)
        with tf.GradientTape() as tape:
            got = student(xb, training=True)
            if a.which == "ticks":
                loss = bce(a.alpha * yb[0] + (1 - a.alpha) * taught, got)
            else:
                loss = (cce(a.alpha * tf.one_hot(yb[0], 100) + (1 - a.alpha) * taught[0], got[0])
                        + 2.0 * bce(a.alpha * yb[1] + (1 - a.alpha) * taught[1], got[1]))
        opt.apply_gradients(zip(tape.gradient(loss, student.trainable_variables), student.trainable_variables))
        return loss

    start, seconds, epoch = time.time(), a.minutes * 60, 0
    while time.time() - start < seconds:
        order, losses = rng.permutation(len(x)), []
        for b in range(len(x) // 64):
            opt.learning_rate.assign(cosine(a.lr, start, seconds))
            idx = order[b * 64:(b + 1) * 64]
            xb = x[idx]
            if rng.random() >= a.plain:   # the rest of the batches as drawn: what the held-out pages look like
                xb = augment.randomise(xb, rng, a.augment, **look(a.which))
            losses.append(float(step(tf.constant(xb[..., None]), *(tf.constant(y[idx]) for y in ys))))
            if time.time() - start > seconds:
                break
        epoch += 1
        print(f"epoch {epoch}: loss {np.mean(losses):.5f}, {time.time() - start:.0f} s", flush=True)
    path = os.path.join(a.out, nets.FILES[name])
    size = nets.convert(runtime, nets.ROWS_IN if a.which == "ticks" else nets.ID_IN, path)
    print(f"{path}: {size} bytes", flush=True)


def export(a):
    """The code teacher's code output as the reader's code network file. Our
    interpreter has no SUB: the grey-to-normalised-RGB steps become one 1x1
    convolution, exact but for rounding."""
    m = keras.models.load_model(a.teacher, compile=False)
    norm = next((l for l in m.layers if isinstance(l, layers.Normalization)), None)
    if norm is None or tuple(m.input_shape[1:3]) != tuple(nets.ID_IN) or len(m.outputs) != 2:
        sys.exit(f"{a.teacher}: not a code teacher of teacher.py train code")
    rest = keras.Model(norm.output, m.outputs[0])
    i = keras.Input((*nets.ID_IN, 1))
    c = layers.Conv2D(3, 1)
    out = keras.Model(i, rest(c(i)))
    c.set_weights([(1 / (255.0 * STD)).reshape(1, 1, 1, 3), -MEAN / STD])
    probe = np.random.default_rng(SEED).integers(0, 256, (4, *nets.ID_IN, 1)).astype(np.float32)
    gap = float(np.abs(out.predict(probe, verbose=0) - m.predict(probe, verbose=0)[0]).max())
    if gap > 1e-4:
        sys.exit(f"{a.teacher}: the exported network is {gap:.2g} away from the teacher")
    os.makedirs(a.out, exist_ok=True)
    path = os.path.join(a.out, nets.FILES["id"])
    print(f"{path}: {nets.convert(out, nets.ID_IN, path)} bytes", flush=True)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="command", required=True)
    t = sub.add_parser("train")
    t.add_argument("which", choices=["ticks", "code"])
    t.add_argument("out")
    t.add_argument("--val", nargs="+", required=True)
    t.add_argument("--lr", type=float, default=5e-4)
    t.add_argument("--stages", type=int, default=4, choices=[1, 2, 3, 4], help="ResNet18 stages kept (code)")
    d = sub.add_parser("distil")
    d.add_argument("which", choices=["ticks", "code"])
    d.add_argument("teacher")
    d.add_argument("out")
    d.add_argument("--lr", type=float, default=3e-4)
    d.add_argument("--alpha", type=float, default=0.5, help="share of the truth in each target")
    d.add_argument("--plain", type=float, default=0.5, help="share of batches taught as drawn")
    for p in (t, d):
        p.add_argument("--data", nargs="+", required=True)
        p.add_argument("--minutes", type=float, default=40)
        p.add_argument("--augment", type=float, default=0.7, help="strength of augment.randomise")
        p.add_argument("--threads", type=int, default=6)
    e = sub.add_parser("export")
    e.add_argument("teacher")
    e.add_argument("out")
    a = ap.parse_args()
    if a.command == "export":
        return export(a)
    if a.command == "train" and a.which == "ticks" and a.stages != 4:
        ap.error("--stages is for the code teacher; the ticks teacher keeps all four")
    tf.config.threading.set_intra_op_parallelism_threads(a.threads)
    tf.config.threading.set_inter_op_parallelism_threads(2)
    (train if a.command == "train" else distil)(a)


if __name__ == "__main__":
    main()
