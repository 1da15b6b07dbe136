#!/usr/bin/python3
"""A random-weight GGUF language model of a dense 4B shape (hidden 2560, 36 layers, grouped-query
attention 32/8 heads of 128, feed-forward 9728, tied embeddings), quantized like Q4_K_M: Q6_K for
the embeddings and for attn_v/ffn_down of the layers Q4_K_M gives more bits, Q4_K elsewhere.

gguf-py cannot quantize to the k-quants, so the blocks are random bytes with fixed, small scale
fields: the kernels llama.cpp runs, and so the speed, are those of a real Q4_K_M file. The vocabulary
is GPT-2's byte-level BPE padded with unused tokens to 151936 entries.

usage: make_model.py LLAMA_SHARE OUT.gguf
"""
import os
import sys

import numpy as np

SHARE, OUT = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SHARE, "gguf-py"))
import gguf  # noqa: E402

N_VOCAB, N_EMBD, N_FF, N_LAYER, N_HEAD, N_HEAD_KV, HEAD_DIM = 151936, 2560, 9728, 36, 32, 8, 128
Q = gguf.GGMLQuantizationType
rng = np.random.default_rng(7)


def f16_bytes(value):
    return np.frombuffer(np.float16(value).tobytes(), dtype=np.uint8)


def quantized(rows, cols, qtype):
    """Random blocks of a (rows x cols) weight, as the uint8 array gguf-py writes raw."""
    block, size = gguf.GGML_QUANT_SIZES[qtype]
    blocks = rng.integers(0, 256, size=(rows * cols // block, size), dtype=np.uint8)
    if qtype == Q.Q4_K:  # d, dmin, 12 bytes of 6-bit scales and mins, 128 bytes of nibbles
        blocks[:, 0:2] = f16_bytes(1e-4)
        blocks[:, 2:4] = f16_bytes(7.5e-4)  # mean near zero: dmin*m ~ d*scale*7.5
    elif qtype == Q.Q6_K:  # ql, qh, 16 int8 scales, d last
        blocks[:, 208:210] = f16_bytes(2e-5)
    return blocks.reshape(rows, cols // block * size)


def more_bits(i):
    return i < N_LAYER // 8 or i >= 7 * N_LAYER // 8 or (i - N_LAYER // 8) % 3 == 2


src = gguf.GGUFReader(os.path.join(SHARE, "ggml-vocab-gpt-2.gguf"))


def strings(key):
    f = src.fields[key]
    return [bytes(f.parts[i]).decode("utf-8") for i in f.data]


tokens = strings("tokenizer.ggml.tokens")
types = [int(src.fields["tokenizer.ggml.token_type"].parts[i][0]) for i in src.fields["tokenizer.ggml.token_type"].data]
merges = strings("tokenizer.ggml.merges")
for extra in ("<|im_start|>", "<|im_end|>"):
    tokens.append(extra)
    types.append(int(gguf.TokenType.CONTROL))
im_end = len(tokens) - 1
while len(tokens) < N_VOCAB:
    tokens.append("<|unused_%d|>" % len(tokens))
    types.append(int(gguf.TokenType.UNUSED))

w = gguf.GGUFWriter(OUT + ".tmp", "qwen3")
w.add_name("zelmor-bench-dense-4b")
w.add_context_length(32768)
w.add_embedding_length(N_EMBD)
w.add_block_count(N_LAYER)
w.add_feed_forward_length(N_FF)
w.add_head_count(N_HEAD)
w.add_head_count_kv(N_HEAD_KV)
w.add_key_length(HEAD_DIM)
w.add_value_length(HEAD_DIM)
w.add_rope_freq_base(1e6)
w.add_layer_norm_rms_eps(1e-6)
w.add_file_type(gguf.LlamaFileType.MOSTLY_Q4_K_M)
w.add_tokenizer_model("gpt2")
w.add_tokenizer_pre("qwen2")
w.add_token_list(tokens)
w.add_token_types(types)
w.add_token_merges(merges)
w.add_bos_token_id(im_end)
w.add_eos_token_id(im_end)
w.add_add_bos_token(False)
w.add_chat_template(
    "{% for m in messages %}<|im_start|>{{ m['role'] }}\n{{ m['content'] }}<|im_end|>\n{% endfor %}"
    "{% if add_generation_prompt %}<|im_start|>assistant\n{% endif %}")

ones = lambda n: np.ones(n, dtype=np.float32)  # noqa: E731
w.add_tensor("token_embd.weight", quantized(N_VOCAB, N_EMBD, Q.Q6_K), raw_dtype=Q.Q6_K)
w.add_tensor("output_norm.weight", ones(N_EMBD))
for i in range(N_LAYER):
    p = "blk.%d." % i
    big = Q.Q6_K if more_bits(i) else Q.Q4_K
    w.add_tensor(p + "attn_norm.weight", ones(N_EMBD))
    w.add_tensor(p + "attn_q.weight", quantized(N_HEAD * HEAD_DIM, N_EMBD, Q.Q4_K), raw_dtype=Q.Q4_K)
    w.add_tensor(p + "attn_q_norm.weight", ones(HEAD_DIM))
    w.add_tensor(p + "attn_k.weight", quantized(N_HEAD_KV * HEAD_DIM, N_EMBD, Q.Q4_K), raw_dtype=Q.Q4_K)
    w.add_tensor(p + "attn_k_norm.weight", ones(HEAD_DIM))
    w.add_tensor(p + "attn_v.weight", quantized(N_HEAD_KV * HEAD_DIM, N_EMBD, big), raw_dtype=big)
    w.add_tensor(p + "attn_output.weight", quantized(N_EMBD, N_HEAD * HEAD_DIM, Q.Q4_K), raw_dtype=Q.Q4_K)
    w.add_tensor(p + "ffn_norm.weight", ones(N_EMBD))
    w.add_tensor(p + "ffn_gate.weight", quantized(N_FF, N_EMBD, Q.Q4_K), raw_dtype=Q.Q4_K)
    w.add_tensor(p + "ffn_up.weight", quantized(N_FF, N_EMBD, Q.Q4_K), raw_dtype=Q.Q4_K)
    w.add_tensor(p + "ffn_down.weight", quantized(N_EMBD, N_FF, big), raw_dtype=big)
w.write_header_to_file()
w.write_kv_data_to_file()
w.write_tensors_to_file()
w.close()
os.replace(OUT + ".tmp", OUT)
print("wrote %s: %.2f GB" % (OUT, os.path.getsize(OUT) / 1e9))
