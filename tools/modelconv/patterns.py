"""Questions about the ONNX graph that the lowering asks: constants, sole consumers, and the
node patterns that one ncnn layer (or a fused activation) replaces."""
import numpy as np

from onnx_eval import attributes


class GraphPatterns:
    def __init__(self, graph, infos):
        self.graph = graph
        self.info = infos
        self.consumers = {}
        for node in graph.nodes:
            for name in node.input:
                self.consumers.setdefault(name, []).append(node)

    def const(self, name):
        info = self.info.get(name)
        return info.value if info is not None and info.kind == 'const' else None

    def scalar(self, name):
        v = self.const(name)
        return float(v.reshape(-1)[0]) if v is not None and v.size == 1 else None

    def only_user(self, name, op=None):
        users = self.consumers.get(name, [])
        if len(users) != 1 or name == self.graph.output_name:
            return None
        if op is not None and users[0].op_type != op:
            return None
        return users[0]

    def other(self, node, name):
        a, b = node.input[0], node.input[1]
        return b if a == name else a

    def shape(self, name):
        return self.info[name].shape

    def match_hardswish(self, y):
        """y*clip(y+3,0,6)/6: returns the output tensor and the nodes, or None."""
        users = self.consumers.get(y, [])
        if len(users) != 2:
            return None
        add = next((n for n in users if n.op_type == 'Add' and self.scalar(self.other(n, y)) == 3.0), None)
        mul = next((n for n in users if n.op_type == 'Mul'), None)
        if add is None or mul is None:
            return None
        clip = self.only_user(add.output[0], 'Clip')
        if clip is None or self.other(mul, y) != clip.output[0]:
            return None
        attrs = attributes(clip)
        lo = self.scalar(clip.input[1]) if len(clip.input) > 1 else attrs.get('min')
        hi = self.scalar(clip.input[2]) if len(clip.input) > 2 else attrs.get('max')
        if lo != 0.0 or hi != 6.0:
            return None
        div = self.only_user(mul.output[0], 'Div')
        if div is None or self.scalar(div.input[1]) != 6.0:
            return None
        return div.output[0], [add, clip, mul, div]

    def match_swish(self, y):
        users = self.consumers.get(y, [])
        if len(users) != 2:
            return None
        scale = next((n for n in users if n.op_type == 'Mul' and self.scalar(self.other(n, y)) is not None), None)
        if scale is None or self.scalar(self.other(scale, y)) != 1.0:
            return None
        sig = self.only_user(scale.output[0], 'Sigmoid')
        mul = next((n for n in users if n is not scale and n.op_type == 'Mul'), None)
        if sig is None or mul is None or self.other(mul, y) != sig.output[0]:
            return None
        return mul.output[0], [scale, sig, mul]

    def match_scalar_affine(self, y):
        """a*y+b with scalar constants a and b (either may be missing)."""
        mul = self.only_user(y, 'Mul')
        a, b, out, nodes = 1.0, 0.0, y, []
        if mul is not None and self.scalar(self.other(mul, y)) is not None:
            a, out, nodes = self.scalar(self.other(mul, y)), mul.output[0], [mul]
        add = self.only_user(out, 'Add')
        if add is not None and self.scalar(self.other(add, out)) is not None:
            b, out, nodes = self.scalar(self.other(add, out)), add.output[0], nodes + [add]
        return (a, b, out, nodes) if nodes else None

    def per_channel(self, value, channels):
        v = np.asarray(value, np.float32)
        if v.size == 1:
            return np.full(channels, float(v.reshape(-1)[0]), np.float32)
        if v.size == channels and v.ndim >= 3 and v.shape[-1] == 1 and v.shape[-2] == 1:
            return v.reshape(channels)
        return None

    def fused_activation(self, out):
        """Activation that a convolution or InnerProduct can apply itself."""
        hs = self.match_hardswish(out)
        if hs is not None:
            final, nodes = hs
            return final, nodes, 6, [1.0 / 6, 0.5]
        user = self.only_user(out)
        if user is None:
            return out, [], 0, None
        if user.op_type == 'Relu':
            return user.output[0], [user], 1, None
        if user.op_type == 'Sigmoid':
            return user.output[0], [user], 4, None
        if user.op_type == 'Clip':
            attrs = attributes(user)
            lo = self.scalar(user.input[1]) if len(user.input) > 1 else attrs.get('min', -3.4e38)
            hi = self.scalar(user.input[2]) if len(user.input) > 2 else attrs.get('max', 3.4e38)
            return user.output[0], [user], 3, [float(lo), float(hi)]
        return out, [], 0, None

    def match_layernorm(self, node):
        """ReduceMean/Sub/Pow/ReduceMean/Add/Sqrt/Div/Mul/Add over the last axis."""
        x = node.input[0]
        if attributes(node).get('axes') != [-1]:
            return None
        sub = self.only_user(node.output[0], 'Sub')
        if sub is None or sub.input[0] != x:
            return None
        uses = self.consumers.get(sub.output[0], [])
        pw = next((n for n in uses if n.op_type == 'Pow' and self.scalar(n.input[1]) == 2.0), None)
        div = next((n for n in uses if n.op_type == 'Div'), None)
        if pw is None or div is None or len(uses) != 2:
            return None
        mean2 = self.only_user(pw.output[0], 'ReduceMean')
        add_eps = mean2 and self.only_user(mean2.output[0], 'Add')
        sqrt = add_eps and self.only_user(add_eps.output[0], 'Sqrt')
        if sqrt is None or div.input[1] != sqrt.output[0]:
            return None
        eps = self.scalar(self.other(add_eps, mean2.output[0]))
        mul = self.only_user(div.output[0], 'Mul')
        add = mul and self.only_user(mul.output[0], 'Add')
        if add is None:
            return None
        gamma = self.const(self.other(mul, div.output[0]))
        beta = self.const(self.other(add, mul.output[0]))
        nodes = [node, sub, pw, mean2, add_eps, sqrt, div, mul, add]
        return add.output[0], eps, gamma.reshape(-1), beta.reshape(-1), nodes
