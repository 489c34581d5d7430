#!/usr/bin/env python3
"""Writes associazione1.txt and associazione2.txt for the end-to-end benchmark.

usage: generate_inputs.py LINES FOLDER [--shape repeat|distinct|noisy]

Each file holds LINES valid lines in date order, earliest first, in one of three
shapes:
  repeat    clean lines; dates drawn from 900 days starting 1 August 2008, so about
            a third of the lines fall strictly between 1/2/2009 and 1/12/2009 and
            every date repeats many times (the default);
  distinct  clean lines; no two lines of a file, nor of the two files, share a
            date; a third of them fall inside the range. Dates are never
            validated, so each month holds as many days as its share of the
            lines needs (up to six digits inside the range);
  noisy     the dates of `repeat`, each line written with its own noise: leading
            zeros on day and month, a blank before day and before year, CRLF line
            ends, each half of the time.
"""
import argparse
import datetime
import random

NAMES = ["Rossi", "Bianchi", "Verdi", "Russo", "Ferrari", "Esposito", "Romano",
         "Colombo", "Ricci", "Marino", "Greco", "Bruno", "Gallo", "Conti"]
FIRST_DAY = datetime.date(2008, 8, 1)
SPAN_DAYS = 900
CHUNK = 65536


def write_lines(path, lines):
    with open(path, "w", encoding="ascii", newline="") as out:
        chunk = []
        for line in lines:
            chunk.append(line)
            if len(chunk) == CHUNK:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))


def repeat_dates(count, rng):
    for offset in sorted(rng.randrange(SPAN_DAYS) for _ in range(count)):
        d = FIRST_DAY + datetime.timedelta(days=offset)
        yield d.day, d.month, d.year


def distinct_dates(count):
    """`count` distinct dates in order: a third before 1/2/2009 (every month of the
    years 2000 to 2008), a third inside the range (months 2 to 11 of 2009, from day
    2 on), a third after 1/12/2009 (every month of the years 2010 to 2018), each
    month taking as many days, from 1 (or 2) up, as its share needs."""
    def spread(total, months, first_day):
        per_month = (total + len(months) - 1) // len(months)
        return [(first_day + i % per_month, month, year)
                for i, (month, year) in ((i, months[i // per_month]) for i in range(total))]
    outside = [(month, year) for year in range(2000, 2009) for month in range(1, 13)]
    inside = [(month, 2009) for month in range(2, 12)]
    later = [(month, year) for year in range(2010, 2019) for month in range(1, 13)]
    before = count // 3
    within = count // 3
    return (spread(before, outside, 1) + spread(within, inside, 2) +
            spread(count - before - within, later, 1))


def clean_line(name, day, month, year):
    return f"{name}{day}/{month}/{year}\n"


def noisy_line(name, day, month, year, rng):
    bits = rng.getrandbits(5)
    day_text = f"0{day}" if bits & 1 else str(day)
    month_text = f"0{month}" if bits & 2 else str(month)
    day_blank = " " if bits & 4 else ""
    year_blank = " " if bits & 8 else ""
    end = "\r\n" if bits & 16 else "\n"
    return f"{name}{day_blank}{day_text}/{month_text}/{year_blank}{year}{end}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("lines", type=int)
    parser.add_argument("folder")
    parser.add_argument("--shape", choices=("repeat", "distinct", "noisy"), default="repeat")
    args = parser.parse_args()
    rng = random.Random(20091201)
    names = [name.ljust(10) for name in NAMES]
    paths = (f"{args.folder}/associazione1.txt", f"{args.folder}/associazione2.txt")
    if args.shape == "distinct":
        dates = distinct_dates(2 * args.lines)
        for index, path in enumerate(paths):
            write_lines(path, (clean_line(names[rng.randrange(len(names))], *d)
                               for d in dates[index::2]))
        return
    for path in paths:
        dates = repeat_dates(args.lines, rng)
        if args.shape == "repeat":
            write_lines(path, (clean_line(names[rng.randrange(len(names))], *d) for d in dates))
        else:
            write_lines(path, (noisy_line(names[rng.randrange(len(names))], *d, rng)
                               for d in dates))


if __name__ == "__main__":
    main()
