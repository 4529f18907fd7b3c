#!/usr/bin/env python3
"""Disassembles programs with objdump and reports every instruction that the
processor class of a program does not have.

  isa_scan.py sse PROGRAM...   fails on any VEX- or EVEX-encoded instruction
  isa_scan.py avx PROGRAM...   fails on AVX2, FMA, F16C, BMI1/BMI2 and AVX-512

Every executable section is read, whatever put the code there: the speech
library, our own code or a static library. Exit status 0 when clean, 1 with
a report per program otherwise, 2 when a program cannot be disassembled.
"""
import collections
import re
import subprocess
import sys

LINE = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f]{2}(?: [0-9a-f]{2})*)\s*\t(\S+)\s*(.*)$")
FUNC = re.compile(r"^[0-9a-f]+ <(.*)>:$")

# Prefixes that may stand before an opcode (segment, size, lock, rep); a
# VEX or EVEX prefix must follow them directly (REX before VEX is invalid).
LEGACY = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}

# In 64-bit mode C4 and C5 are always VEX and 62 always EVEX: LES, LDS and
# BOUND do not exist there.
VEX = {0xC4: "VEX", 0xC5: "VEX", 0x62: "EVEX"}

FMA = re.compile(r"^vf(n?m(add|sub)|maddsub|msubadd)")
F16C = {"vcvtph2ps", "vcvtps2ph"}
BMI = {"andn", "bextr", "blsi", "blsmsk", "blsr", "bzhi", "mulx", "pdep", "pext", "rorx", "sarx", "shlx", "shrx"}
# AVX2 by name, in any width.
AVX2_NAMES = re.compile(
    r"^(vpbroadcast[bwdq]|vbroadcasti128|vperm2i128|vinserti128|vextracti128|vpermd|vpermq|vpermps|vpermpd"
    r"|vpmaskmov[dq]|vpsllv[dq]|vpsrlv[dq]|vpsravd|vpblendd|v(p)?gather[dq][dq]|vgather[dq]p[sd])$")
# AVX1's only integer-named instructions that take ymm registers.
AVX1_VP_YMM = {"vptest", "vpermilps", "vpermilpd", "vperm2f128"}


def encoding(raw):
    """'VEX', 'EVEX' or None for the bytes of one instruction."""
    i = 0
    while i < len(raw) and raw[i] in LEGACY:
        i += 1
    return VEX.get(raw[i]) if i < len(raw) else None


def avx_class_fault(mnemonic, operands, enc):
    """Why an instruction is beyond an AVX-without-AVX2 processor, or None."""
    name = mnemonic.split(".")[0]
    if enc == "EVEX":
        return "AVX-512 (EVEX)"
    if FMA.match(name):
        return "FMA"
    if name in F16C:
        return "F16C"
    if name in BMI:
        return "BMI1/BMI2"
    if AVX2_NAMES.match(name):
        return "AVX2"
    if name.startswith("vp") and "%ymm" in operands and name not in AVX1_VP_YMM:
        return "AVX2"
    if name in ("vbroadcastss", "vbroadcastsd") and operands.startswith("%xmm"):
        return "AVX2"
    return None


def scan(mode, program):
    """Answers a list of (kind, function, address, text), or raises."""
    proc = subprocess.Popen(["objdump", "-d", "-w", "--insn-width=16", program],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    faults = []
    func = "?"
    for line in proc.stdout:
        m = FUNC.match(line)
        if m:
            func = m.group(1)
            continue
        m = LINE.match(line)
        if not m:
            continue
        addr, raw_text, mnemonic, operands = m.groups()
        if mnemonic.startswith("{") and operands:  # "{vex} vpdpbusd ...": the pseudo-prefix first
            mnemonic, _, operands = operands.partition(" ")
        raw = bytes(int(b, 16) for b in raw_text.split())
        enc = encoding(raw)
        if mode == "sse":
            kind = enc
        else:
            kind = avx_class_fault(mnemonic, operands, enc)
        if kind:
            faults.append((kind, func, addr, (mnemonic + " " + operands).strip()))
    err = proc.stderr.read()
    if proc.wait() != 0:
        raise RuntimeError(f"objdump failed on {program}: {err.strip()}")
    return faults


def main(argv):
    if len(argv) < 3 or argv[1] not in ("sse", "avx"):
        print(__doc__, file=sys.stderr)
        return 2
    mode = argv[1]
    status = 0
    for program in argv[2:]:
        try:
            faults = scan(mode, program)
        except (OSError, RuntimeError) as e:
            print(f"isa-scan: {e}", file=sys.stderr)
            return 2
        if not faults:
            print(f"isa-scan: {program}: no instruction beyond the {mode.upper()} class")
            continue
        status = 1
        by_func = collections.Counter(f[1] for f in faults)
        kinds = collections.Counter(f[0] for f in faults)
        print(f"isa-scan: {program}: {len(faults)} instructions beyond the {mode.upper()} class "
              f"({', '.join(f'{k} {n}' for k, n in kinds.most_common())}) in {len(by_func)} functions:")
        for func, n in by_func.most_common(25):
            first = next(f for f in faults if f[1] == func)
            print(f"  {n:6d}  {func}  (first at {first[2]}: {first[0]} {first[3]})")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
