/* make_tree DIR large|many: writes the tree that a benchmark kit is packed
 * from, the same bytes on every run (a fixed-seed generator).
 *   large: 1 GiB in 320 files of about 90 KiB to 16 MiB in 16 directories; half
 *          the files text-like (compresses about 3:1), a quarter structured
 *          binary records (about 2:1), a quarter random bytes (incompressible).
 *   many:  20,000 files of 64 bytes to 6 KiB in 250 leaf directories below 25
 *          top directories; nine in ten text-like, the rest binary records.
 * DIR must not exist yet. Exit status 0, or 1 when a file cannot be written. */
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

enum { kChunk = 1 << 20, kWords = 4096 };
enum Kind { kText, kRecords, kRandom };

static uint64_t state = 0x9E3779B97F4A7C15u;

static uint64_t Next(void) {
    /* splitmix64 */
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

static uint32_t Below(uint32_t bound) { return (uint32_t)(Next() % bound); }

static char words[kWords][12];
static size_t wordLengths[kWords];

static void MakeWords(void) {
    static const char* const syllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "pe", "so", "vi", "de", "fa", "gu",
                                            "ho", "ji", "zu", "ber", "con", "tex", "ent", "ion", "set", "cfg", "val"};
    const uint32_t count = sizeof syllables / sizeof syllables[0];
    for (int i = 0; i < kWords; ++i) {
        size_t length = 0;
        const uint32_t parts = 1 + Below(3);
        for (uint32_t p = 0; p < parts; ++p) {
            const char* syllable = syllables[Below(count)];
            memcpy(words[i] + length, syllable, strlen(syllable));
            length += strlen(syllable);
        }
        wordLengths[i] = length;
    }
}

/* Words drawn with a skew towards the first ones, in lines like a
 * configuration template: "key_word = value words ...". */
static size_t FillText(unsigned char* buffer, size_t size) {
    size_t at = 0;
    while (at + 128 < size) {
        const uint32_t indent = Below(4) == 0 ? 4 : 0;
        memset(buffer + at, ' ', indent);
        at += indent;
        const uint32_t count = 3 + Below(10);
        for (uint32_t w = 0; w < count; ++w) {
            const uint32_t index = Below(64) < 48 ? Below(256) : Below(kWords);
            memcpy(buffer + at, words[index], wordLengths[index]);
            at += wordLengths[index];
            buffer[at++] = (unsigned char)(w == 0 ? '_' : w == 1 ? '=' : ' ');
        }
        buffer[at++] = '\n';
    }
    memset(buffer + at, '\n', size - at);
    return size;
}

static unsigned char patterns[32][8];

static void MakePatterns(void) {
    for (int i = 0; i < 32; ++i) {
        const uint64_t value = Next();
        memcpy(patterns[i], &value, 8);
    }
}

/* 16-byte records: a counter, a small number and one of 32 fixed patterns. */
static size_t FillRecords(unsigned char* buffer, size_t size, uint32_t* counter) {
    size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        const uint32_t counterValue = (*counter)++;
        const uint32_t small = Below(1024);
        memcpy(buffer + at, &counterValue, 4);
        memcpy(buffer + at + 4, &small, 4);
        memcpy(buffer + at + 8, patterns[Below(32)], 8);
    }
    memset(buffer + at, 0, size - at);
    return size;
}

static size_t FillRandom(unsigned char* buffer, size_t size) {
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        const uint64_t value = Next();
        memcpy(buffer + at, &value, 8);
    }
    for (; at < size; ++at) {
        buffer[at] = (unsigned char)Next();
    }
    return size;
}

static unsigned char chunk[kChunk];

static int WriteFile(const char* path, uint64_t size, enum Kind kind) {
    FILE* file = fopen(path, "wb");
    if (file == NULL) {
        return -1;
    }
    uint32_t counter = 0;
    int failed = 0;
    while (size > 0 && !failed) {
        const size_t n = size < kChunk ? (size_t)size : kChunk;
        if (kind == kText) {
            FillText(chunk, n);
        } else if (kind == kRecords) {
            FillRecords(chunk, n, &counter);
        } else {
            FillRandom(chunk, n);
        }
        failed = fwrite(chunk, 1, n, file) != n;
        size -= n;
    }
    return fclose(file) != 0 || failed ? -1 : 0;
}

static int MakeDirectory(const char* path) { return mkdir(path, 0755) == 0 || errno == EEXIST ? 0 : -1; }

static int MakeLarge(const char* root) {
    enum { kFiles = 320, kDirectories = 16 };
    const uint64_t total = (uint64_t)1 << 30;
    double weights[kFiles];
    double sum = 0;
    for (int i = 0; i < kFiles; ++i) {
        /* Sizes spread evenly on a log scale before they are scaled to the total. */
        weights[i] = exp(log(65536.0) + (log(12.0 * 1048576) - log(65536.0)) * (double)Below(1000) / 1000.0);
        sum += weights[i];
    }
    uint64_t written = 0;
    char path[4096];
    for (int i = 0; i < kFiles; ++i) {
        uint64_t size = (uint64_t)((double)total * weights[i] / sum);
        if (i == kFiles - 1) {
            size = total - written;
        }
        const enum Kind kind = i % 4 < 2 ? kText : i % 4 == 2 ? kRecords : kRandom;
        snprintf(path, sizeof path, "%s/part%02d", root, i % kDirectories);
        if (MakeDirectory(path) != 0) {
            return -1;
        }
        snprintf(path, sizeof path, "%s/part%02d/%s%03d.%s", root, i % kDirectories,
                 kind == kText ? "template" : "blob", i, kind == kText ? "txt" : "bin");
        if (WriteFile(path, size, kind) != 0) {
            return -1;
        }
        written += size;
    }
    return 0;
}

static int MakeMany(const char* root) {
    enum { kTop = 25, kSub = 10, kPerDirectory = 80 };
    char path[4096];
    int index = 0;
    for (int top = 0; top < kTop; ++top) {
        snprintf(path, sizeof path, "%s/group%02d", root, top);
        if (MakeDirectory(path) != 0) {
            return -1;
        }
        for (int sub = 0; sub < kSub; ++sub) {
            snprintf(path, sizeof path, "%s/group%02d/set%d", root, top, sub);
            if (MakeDirectory(path) != 0) {
                return -1;
            }
            for (int f = 0; f < kPerDirectory; ++f, ++index) {
                const enum Kind kind = index % 10 == 9 ? kRecords : kText;
                /* Mostly small: the square of a uniform number favours the low end. */
                const uint32_t u = Below(1000);
                const uint64_t size = 64 + (uint64_t)u * u * 6080 / 1000000;
                snprintf(path, sizeof path, "%s/group%02d/set%d/tpl%05d.%s", root, top, sub, index,
                         kind == kText ? "cfg" : "dat");
                if (WriteFile(path, size, kind) != 0) {
                    return -1;
                }
            }
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3 || (strcmp(argv[2], "large") != 0 && strcmp(argv[2], "many") != 0)) {
        fprintf(stderr, "usage: make_tree DIR large|many\n");
        return 2;
    }
    if (mkdir(argv[1], 0755) != 0) {
        fprintf(stderr, "make_tree: cannot make %s\n", argv[1]);
        return 1;
    }
    MakeWords();
    MakePatterns();
    const int result = strcmp(argv[2], "large") == 0 ? MakeLarge(argv[1]) : MakeMany(argv[1]);
    if (result != 0) {
        fprintf(stderr, "make_tree: cannot write below %s\n", argv[1]);
        return 1;
    }
    return 0;
}
