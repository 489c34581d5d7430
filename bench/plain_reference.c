/* plain_reference.c - the five exercises as a plain C program would write them,
   with fscanf and fprintf and nothing else: the reference bench/compare.py --small
   times the program against on small inputs. It prints what the program prints on
   well-formed inputs; it checks nothing and warns about nothing. */
#include <stdio.h>
#include <stdlib.h>

struct date { int day, month, year; };
struct association { char name[11]; struct date date; };
struct node { struct association value; struct node *next; };

/* Gives exactly -1, 0 or 1, which callers rely on by testing for equality with -1 and 1. The first
   differing field decides: 1/12/2009 against 1/2/2009 has equal years, and month 12 over 2 gives
   1. */
static int compare(struct association a, struct association b) {
  if (a.date.year < b.date.year) return -1;
  if (a.date.year != b.date.year) return 1;
  if (a.date.month < b.date.month) return -1;
  if (a.date.month != b.date.month) return 1;
  if (a.date.day < b.date.day) return -1;
  if (a.date.day != b.date.day) return 1;
  return 0;
}

static int read_line(FILE *f, struct association *a) {
  /* The name conversion takes ten characters as they are, blanks included, and adds no NUL, hence
     the next statement. The newline in the format matches any run of white space, so blank lines
     are passed over. Only a result of 4 means a whole line. */
  int result = fscanf(f, "%10c%d/%d/%d\n", a->name, &a->date.day, &a->date.month, &a->date.year);
  a->name[10] = '\0';
  return result;
}

static void write_line(FILE *f, struct association a) {
  fprintf(f, "%s%d/%d/%d\n", a.name, a.date.day, a.date.month, a.date.year);
}

static void show(struct association a) {
  printf("%s %d %d %d\n", a.name, a.date.year, a.date.month, a.date.day);
}

static struct node *prepend(struct association a, struct node *rest) {
  struct node *n = malloc(sizeof *n);
  n->value = a;
  n->next = rest;
  return n;
}

/* Keeps the last node of each run of equal dates: values A and B of one date followed by C give B,
   C. Kept nodes are copied except the final one, which the old list and the new share. */
static struct node *collapse(struct node *list) {
  if (list == NULL || list->next == NULL) return list;
  if (compare(list->value, list->next->value) == 0) return collapse(list->next);
  return prepend(list->value, collapse(list->next));
}

int main(void) {
  struct association e1 = {"", {1, 12, 2009}}, e2 = {"", {1, 2, 2009}};
  printf("Test Esercizio 1\n");
  printf("comparazione e1, e2 %d\n", compare(e1, e2));
  printf("comparazione e2, e1 %d\n", compare(e2, e1));
  printf("comparazione e1, e1 %d\n", compare(e1, e1));

  printf("\n\nTest Esercizio 2\n");
  FILE *in1 = fopen("associazione1.txt", "rt"), *in2 = fopen("associazione2.txt", "rt");
  if (in1 == NULL || in2 == NULL) return -1;
  /* Opened only once both inputs are open, so a missing input leaves an existing merge.txt
     untouched. */
  FILE *out = fopen("merge.txt", "wt");
  if (out == NULL) return -1;
  struct association a1, a2;
  int r1 = read_line(in1, &a1), r2 = read_line(in2, &a2);
  while (r1 == 4 || r2 == 4) {
    /* The result is tested before the dates, so a finished input's record is never compared. On
       equal dates the second file's line goes first. */
    if (r1 == 4 && (r2 != 4 || compare(a1, a2) == -1)) {
      write_line(out, a1);
      r1 = read_line(in1, &a1);
    } else {
      write_line(out, a2);
      r2 = read_line(in2, &a2);
    }
  }
  fclose(in1);
  fclose(in2);
  /* Closing writes out what is still buffered, which the reading of merge.txt below depends on. */
  fclose(out);

  printf("\n\nTest Esercizio 3\n");
  FILE *merged = fopen("merge.txt", "rt");
  if (merged == NULL) return -1;
  struct association from = e2, to = e1, a;
  struct node *list = NULL;
  int r = read_line(merged, &a);
  while (r == 4) {
    /* Both bounds are strict, so lines dated 1/2/2009 or 1/12/2009 are left out. Prepending leaves
       the latest date at the head. */
    if (compare(a, from) == 1 && compare(a, to) == -1) list = prepend(a, list);
    r = read_line(merged, &a);
    /* With the merged lines in date order, nothing after the first date past the upper bound can
       qualify. */
    if (compare(a, to) == 1) break;
  }
  fclose(merged);
  for (struct node *n = list; n != NULL; n = n->next) show(n->value);

  printf("\n\nTest Esercizio 4\n");
  list = collapse(list);
  for (struct node *n = list; n != NULL; n = n->next) show(n->value);

  printf("\n\nTest Esercizio 5\n");
  int count = 0;
  for (struct node *n = list; n != NULL; n = n->next) ++count;
  /* The extra byte keeps the request above zero for an empty list, where malloc may otherwise give
     a null pointer. */
  struct association *array = malloc(count * sizeof *array + 1);
  /* The counter starts over as the index and ends at the same total, which bounds the printing
     loop. */
  count = 0;
  for (struct node *n = list; n != NULL; n = n->next) array[count++] = n->value;
  for (int i = 0; i < count; ++i) show(array[i]);
  return 0;
}
