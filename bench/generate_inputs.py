#!/usr/bin/env python3
"""Writes associazione1.txt and associazione2.txt for the end-to-end benchmark.

Each file holds LINES clean lines in date order, earliest first. Dates are drawn
from 900 days starting 1 August 2008, so about a third of the lines fall strictly
between 1/2/2009 and 1/12/2009 and every date repeats many times.
"""
import datetime
import random
import sys

NAMES = ["Rossi", "Bianchi", "Verdi", "Russo", "Ferrari", "Esposito", "Romano",
         "Colombo", "Ricci", "Marino", "Greco", "Bruno", "Gallo", "Conti"]
FIRST_DAY = datetime.date(2008, 8, 1)
SPAN_DAYS = 900


def write_file(path, lines, rng):
    days = sorted(rng.randrange(SPAN_DAYS) for _ in range(lines))
    names = [name.ljust(10) for name in NAMES]
    dates = {}
    with open(path, "w", encoding="ascii", newline="\n") as out:
        chunk = []
        for offset in days:
            text = dates.get(offset)
            if text is None:
                d = FIRST_DAY + datetime.timedelta(days=offset)
                text = dates[offset] = f"{d.day}/{d.month}/{d.year}\n"
            chunk.append(names[rng.randrange(len(names))] + text)
            if len(chunk) == 65536:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: generate_inputs.py LINES FOLDER")
    lines = int(sys.argv[1])
    folder = sys.argv[2]
    rng = random.Random(20091201)
    write_file(f"{folder}/associazione1.txt", lines, rng)
    write_file(f"{folder}/associazione2.txt", lines, rng)


if __name__ == "__main__":
    main()
