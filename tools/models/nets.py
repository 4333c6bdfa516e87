"""The six networks: architectures, training targets and conversion.

Only operators that our own interpreter runs are used (convolutions,
pooling, fully connected, reshape, concatenation, logistic, softmax, relu,
mul, pad). The two grid networks end in a fixed convolution that reorders
their cells column by column, as the reader reads them, since the
interpreter has no transpose.
"""
import numpy as np
import tensorflow as tf
import keras
from keras import layers

ROWS_IN = (45, 150)
ID_IN = (60, 220)
ABO_IN = (60, 110)
LOC_IN = (640, 240)
LOC_GRID = (23, 12)   # rows of 30 px, columns of 20 px
HEAD_IN = (250, 480)
HEAD_GRID = (13, 16)  # rows of 20 px, columns of 30 px

FILES = {
    "ticks": "model_8_rep_double.tflite",
    "type": "model_type_rep_2.tflite",
    "id": "model_ID_2.tflite",
    "abo": "model_ABO.tflite",
    "loc": "model_localisation.tflite",
    "head": "model_Entete_place.tflite",
}


def _inp(shape):
    i = keras.Input(shape=(*shape, 1), batch_size=None)
    return i, layers.Rescaling(1 / 255.0)(i)


def conv(x, ch, k=3, s=1):
    return layers.Conv2D(ch, k, strides=s, padding="same", activation="relu")(x)


def _small_net(shape, widths, outputs, activation, fourth=0):
    """The answer-row and subject-mark networks: three convolutions, two poolings
    (fourth: the channels of one more convolution after the third, at its size)."""
    i, x = _inp(shape)
    x = conv(x, widths[0], s=2)
    x = conv(x, widths[1])
    x = layers.MaxPooling2D(2)(x)
    x = conv(x, widths[2])
    if fourth:
        x = conv(x, fourth)
    x = layers.MaxPooling2D(2)(x)
    x = layers.Flatten()(x)
    return keras.Model(i, layers.Dense(outputs, activation=activation)(x))


# The shipped ticks network's shape (before it, 8, 12, 24 and no fourth).
TICKS_WIDTHS = (8, 16, 32)
TICKS_FOURTH = 32


def ticks_net(widths=TICKS_WIDTHS, fourth=TICKS_FOURTH):
    return _small_net(ROWS_IN, widths, 8, "sigmoid", fourth)


def type_net():
    return _small_net(ROWS_IN, (8, 12, 16), 2, "softmax")


def abo_net():
    return _small_net(ABO_IN, (8, 16, 24), 3, "softmax")


def code_matrix():
    """Tens, units and 'unreadable' scores to the 100 code scores."""
    m = np.zeros((21, 100), np.float32)
    for c in range(100):
        m[c // 10, c] = 1
        m[10 + c % 10, c] = 1
    m[20, 0] = 1
    return m


def id_net(widths=(16, 32, 48)):
    """The code network, and the training-only model that shares it with a
    second output, one likelihood per grid box (tens 0-9, units 0-9): telling
    it which boxes hold a mark teaches it to see faint ones."""
    i, x = _inp(ID_IN)
    for w in widths:
        x = conv(x, w)
        x = layers.MaxPooling2D(2)(x)
    x = layers.Flatten()(x)
    x = layers.Dropout(0.3)(x)
    feats = x
    x = layers.Dense(21)(x)
    fixed = layers.Dense(100, use_bias=False, trainable=False, name="codes")
    x = fixed(x)
    fixed.set_weights([code_matrix()])
    codes = layers.Softmax(name="code")(x)
    model = keras.Model(i, codes)
    boxes = layers.Dense(20, activation="sigmoid", name="boxes")(feats)
    return model, keras.Model(i, [codes, boxes])


def _grid_heads(x):
    d = layers.Conv2D(2, 1)(x)
    c = layers.Conv2D(1, 1, activation="sigmoid")(x)
    return layers.Concatenate()([d, c])


def loc_net():
    i, x = _inp(LOC_IN)
    x = layers.ZeroPadding2D(((0, 50), (0, 0)))(x)        # 690 rows = 23 x 30
    x = conv(x, 8, s=2)                                    # 345 x 120
    x = conv(x, 12, s=(3, 2))                              # 115 x 60
    x = layers.DepthwiseConv2D(3, padding="same", activation="relu")(x)
    x = conv(x, 24, k=1)
    x = conv(x, 32, k=5, s=5)                              # 23 x 12
    x = conv(x, 48)
    x = conv(x, 32, k=(3, 5))
    return keras.Model(i, _grid_heads(x))


def head_net():
    i, x = _inp(HEAD_IN)
    x = layers.ZeroPadding2D(((0, 10), (0, 0)))(x)        # 260 rows = 13 x 20
    x = conv(x, 8, s=2)                                    # 130 x 240
    x = conv(x, 12, s=(2, 3))                              # 65 x 80
    x = layers.DepthwiseConv2D(3, padding="same", activation="relu")(x)
    x = conv(x, 24, k=1)
    x = conv(x, 32, k=5, s=5)                              # 13 x 16
    x = conv(x, 32)
    x = conv(x, 24, k=(3, 5))
    return keras.Model(i, _grid_heads(x))


def column_major(model, grid):
    """Appends the fixed reordering: (rows, cols, 3) -> triples numbered col * rows + row."""
    rows, cols = grid
    k = np.zeros((rows, 1, 3, rows * 3), np.float32)
    for r in range(rows):
        for j in range(3):
            k[r, 0, j, r * 3 + j] = 1
    reorder = layers.Conv2D(rows * 3, (rows, 1), padding="valid", use_bias=False, trainable=False)
    y = reorder(model.output)
    reorder.set_weights([k])
    y = layers.Reshape((cols * rows * 3,))(y)
    return keras.Model(model.input, y)


def grid_loss(reg_weight):
    def loss(y_true, y_pred):
        d_t, c_t, wc, wr = y_true[..., 0:2], y_true[..., 2:3], y_true[..., 3:4], y_true[..., 4:5]
        d_p, c_p = y_pred[..., 0:2], tf.clip_by_value(y_pred[..., 2:3], 1e-6, 1 - 1e-6)
        bce = -(c_t * tf.math.log(c_p) + (1 - c_t) * tf.math.log(1 - c_p))
        lc = tf.reduce_sum(wc * bce) / tf.maximum(tf.reduce_sum(wc), 1.0)
        err = tf.abs(d_p - d_t)
        hub = tf.where(err < 0.1, 0.5 * err * err / 0.1, err - 0.05)
        lr = tf.reduce_sum(wr * hub) / tf.maximum(tf.reduce_sum(wr), 1.0)
        return lc * 10 + reg_weight * lr
    return loss


def flops(model):
    """Multiply-adds x 2 of the convolutions and dense layers."""
    total = 0
    for l in model.layers:
        if isinstance(l, layers.DepthwiseConv2D):
            _, h, w, c = l.output.shape
            total += 2 * h * w * c * l.kernel_size[0] * l.kernel_size[1]
        elif isinstance(l, layers.Conv2D):
            _, h, w, c = l.output.shape
            cin = l.input.shape[-1]
            total += 2 * h * w * c * cin * l.kernel_size[0] * l.kernel_size[1]
        elif isinstance(l, layers.Dense):
            total += 2 * l.input.shape[-1] * l.units
    return total


def convert(model, shape, path):
    fn = tf.function(lambda x: model(x, training=False))
    concrete = fn.get_concrete_function(tf.TensorSpec((1, *shape, 1), tf.float32))
    conv_ = tf.lite.TFLiteConverter.from_concrete_functions([concrete], fn)
    conv_.optimizations = []
    data = conv_.convert()
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def load_same_network(model, path, tolerance=1e-4):
    """load_tflite_weights, refusing a file whose outputs it cannot give
    back: another shape, or several networks side by side (ensemble.py).
    Returns the gap."""
    gap = load_tflite_weights(model, path)
    if gap > tolerance:
        raise ValueError(f"{path}: the file's architecture is not this network's, {gap:.2g} apart "
                         "(other widths, or networks side by side?)")
    return gap


def load_tflite_weights(model, path):
    """Sets the trainable layers of model from a converted file of the same
    architecture (to go on training from shipped weights). Returns the
    largest difference between the two outputs on a random input."""
    from ai_edge_litert.interpreter import Interpreter
    try:
        it = Interpreter(model_path=path, num_threads=1)
    except ValueError as e:   # a damaged or foreign file: say which
        raise ValueError(f"{path}: {e}") from None
    it.allocate_tensors()
    consts = []
    for d in it.get_tensor_details():
        try:
            v = it.get_tensor(d["index"])
        except ValueError:
            continue
        if v.ndim in (1, 2, 4) and d["name"] != "x" and v.size >= 1:
            consts.append([d["name"], v, False])

    def take(shape, layer=None):
        # a bias goes with its kernel: the converter names both after their layer
        for c in consts:
            if not c[2] and tuple(c[1].shape) == tuple(shape) and (layer is None or f"/{layer}/" in c[0]):
                c[2] = True
                return c[1], c[0].split(";")[0].split("/")[1]
        raise ValueError(f"{path}: the file's architecture is not this network's, no weight of shape {shape} "
                         "(other widths, or another network such as the pretrained code stem?)")

    for l in model.layers:
        if not l.trainable or not l.weights:
            continue
        k, b = l.get_weights()
        if isinstance(l, layers.DepthwiseConv2D):
            kk, name = take((1, k.shape[0], k.shape[1], k.shape[2] * k.shape[3]))
            kk = kk.reshape(k.shape)
        elif isinstance(l, layers.Conv2D):
            kk, name = take((k.shape[3], k.shape[0], k.shape[1], k.shape[2]))
            kk = np.transpose(kk, (1, 2, 3, 0))
        elif isinstance(l, layers.Dense):
            kk, name = take((k.shape[1], k.shape[0]))
            kk = kk.T
        else:
            continue
        l.set_weights([kk, take(b.shape, name)[0]])
    x = np.random.default_rng(0).uniform(0, 255, (1, *model.input.shape[1:])).astype(np.float32)
    i, o = it.get_input_details()[0], it.get_output_details()[0]
    it.set_tensor(i["index"], x)
    it.invoke()
    want = it.get_tensor(o["index"]).reshape(-1)

    def gap():
        return float(np.abs(want - model(x, training=False).numpy().reshape(-1)).max())

    # The converter may fold the input's 1/255 into the first kernel.
    first = next(l for l in model.layers if isinstance(l, layers.Conv2D))
    before = gap()
    k, b = first.get_weights()
    first.set_weights([k * 255.0, b])
    after = gap()
    if after >= before:
        first.set_weights([k, b])
    return min(before, after)
