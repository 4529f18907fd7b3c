#!/usr/bin/env python3
"""The instruction scan of the CPU-only programs.

First the scanner itself, over small objects holding one instruction each
(it must flag exactly what each class lacks), then the programs:
Lavrato-compat-SSE has no VEX or EVEX instruction at all,
Lavrato-compat-AVX nothing beyond AVX (no AVX2, FMA, F16C, BMI, AVX-512),
and, so that a scan that sees nothing cannot pass, the main program does
hold AVX2 and the AVX program does hold AVX.

  isa_scan_test.py MAIN_PROGRAM AVX_PROGRAM SSE_PROGRAM
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import isa_scan  # noqa: E402

# (instruction, flagged in the SSE class, flagged in the AVX class)
CASES = [
    ("addps %xmm1, %xmm0", False, False),
    ("pshufb %xmm1, %xmm0", False, False),
    ("popcnt %rax, %rbx", False, False),
    ("vaddps %ymm1, %ymm0, %ymm0", True, False),
    ("vmovups (%rdi), %xmm0", True, False),
    ("vzeroupper", True, False),
    ("vptest %ymm1, %ymm0", True, False),
    ("vpaddd %xmm1, %xmm0, %xmm0", True, False),
    ("vpaddd %ymm1, %ymm0, %ymm0", True, True),
    ("vpbroadcastd %xmm1, %xmm0", True, True),
    ("vbroadcastss %xmm1, %ymm0", True, True),
    ("vbroadcastss (%rdi), %ymm0", True, False),
    ("vpermq $0x4e, %ymm1, %ymm0", True, True),
    ("vfmadd231ps %ymm2, %ymm1, %ymm0", True, True),
    ("vfnmsub213ss %xmm2, %xmm1, %xmm0", True, True),
    ("vcvtph2ps %xmm1, %ymm0", True, True),
    ("vcvtps2ph $0, %ymm1, %xmm0", True, True),
    ("shlx %rax, %rbx, %rcx", True, True),
    ("andn %rax, %rbx, %rcx", True, True),
    ("vaddps %zmm1, %zmm0, %zmm0", True, True),
    ("vaddps %xmm17, %xmm0, %xmm0", True, True),
    ("{vex} vpdpbusd %ymm2, %ymm1, %ymm0", True, True),
    # Prefixes before the VEX byte do not hide it.
    (".byte 0x67, 0xc5, 0xf8, 0x58, 0x00", True, False),
]


def check_scanner(work):
    failures = []
    for i, (insn, in_sse, in_avx) in enumerate(CASES):
        src = os.path.join(work, f"case{i}.s")
        obj = os.path.join(work, f"case{i}.o")
        with open(src, "w") as f:
            f.write(f".text\n.globl f{i}\nf{i}:\n  {insn}\n  ret\n")
        subprocess.run(["as", "--64", "-o", obj, src], check=True)
        got_sse = bool(isa_scan.scan("sse", obj))
        got_avx = bool(isa_scan.scan("avx", obj))
        if (got_sse, got_avx) != (in_sse, in_avx):
            failures.append(f"{insn}: flagged sse={got_sse} avx={got_avx}, expected sse={in_sse} avx={in_avx}")
    return failures


def main(argv):
    main_program, avx_program, sse_program = argv[1:4]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        failures += check_scanner(work)

    for mode, program in (("sse", sse_program), ("avx", avx_program)):
        faults = isa_scan.scan(mode, program)
        if faults:
            failures.append(f"{os.path.basename(program)} holds {len(faults)} instructions beyond the "
                            f"{mode.upper()} class, first: {faults[0]}")
            subprocess.run([sys.executable, os.path.join(HERE, "isa_scan.py"), mode, program])
    # The scan must see what is there.
    if not any(f[0] == "AVX2" or f[0] == "FMA" for f in isa_scan.scan("avx", main_program)):
        failures.append("the main program shows no AVX2 or FMA instruction: the scan or the main build is wrong")
    if not isa_scan.scan("sse", avx_program):
        failures.append("the AVX program shows no VEX instruction: its speech library was built without AVX")

    for f in failures:
        print("FAIL: " + f)
    print(f"isa-scan test: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
