/* raw_inflate KIT OUT [WINDOW OUTPUT]: the limit the kit loader is measured
 * against. zlib's own streaming inflate of one raw deflate stream (window
 * bits -15), file to file. By default the kit is read and the output written
 * 1 MiB at a time, so that system calls and zlib's copying into its sliding
 * window cost as little as the format allows.
 * WINDOW, when not 0, maps the kit WINDOW bytes at a time (a multiple of the
 * page size) instead of reading it; OUTPUT is the output buffer's size. With
 * them the benchmark prices the loader's own constants one at a time.
 * Exit status: 0 when the stream ended, 1 otherwise, 2 for a wrong command
 * line. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

enum { kDefaultSize = 1 << 20 };

struct Source {
    int fd;
    off_t size;
    off_t offset;
    size_t window;          /* 0: read into `buffer` */
    unsigned char* buffer;  /* kDefaultSize bytes when reading */
    void* mapped;
    size_t mappedLength;
};

static void ReleasePiece(struct Source* source) {
    if (source->mapped != NULL) {
        munmap(source->mapped, source->mappedLength);
        source->mapped = NULL;
    }
}

/* The next piece of the kit, or a length of 0 at its end (or on failure). */
static size_t NextPiece(struct Source* source, unsigned char** bytes) {
    ReleasePiece(source);
    if (source->offset >= source->size) {
        return 0;
    }
    if (source->window == 0) {
        const ssize_t got = read(source->fd, source->buffer, kDefaultSize);
        if (got <= 0) {
            return 0;
        }
        source->offset += got;
        *bytes = source->buffer;
        return (size_t)got;
    }
    const off_t left = source->size - source->offset;
    const size_t length = left < (off_t)source->window ? (size_t)left : source->window;
    void* mapped = mmap(NULL, length, PROT_READ, MAP_PRIVATE, source->fd, source->offset);
    if (mapped == MAP_FAILED) {
        return 0;
    }
    source->mapped = mapped;
    source->mappedLength = length;
    source->offset += (off_t)length;
    *bytes = mapped;
    return length;
}

static int WriteAll(int fd, const unsigned char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n <= 0) {
            return -1;
        }
        bytes += n;
        count -= (size_t)n;
    }
    return 0;
}

static int Inflate(struct Source* source, int out, unsigned char* output, size_t outputSize) {
    z_stream stream = {0};
    if (inflateInit2(&stream, -15) != Z_OK) {
        return -1;
    }
    int status = Z_OK;
    unsigned char* bytes = NULL;
    size_t length = 0;
    while (status != Z_STREAM_END && (length = NextPiece(source, &bytes)) > 0) {
        stream.next_in = bytes;
        stream.avail_in = (uInt)length;
        do {
            stream.next_out = output;
            stream.avail_out = (uInt)outputSize;
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                inflateEnd(&stream);
                return -1;
            }
            if (WriteAll(out, output, outputSize - stream.avail_out) != 0) {
                inflateEnd(&stream);
                return -1;
            }
        } while (stream.avail_out == 0 && status != Z_STREAM_END);
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? 0 : -1;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        fprintf(stderr, "usage: raw_inflate KIT OUT [WINDOW OUTPUT]\n");
        return 2;
    }
    const long window = argc == 5 ? atol(argv[3]) : 0;
    const long outputSize = argc == 5 ? atol(argv[4]) : kDefaultSize;
    if (window < 0 || window % sysconf(_SC_PAGESIZE) != 0 || outputSize <= 0) {
        fprintf(stderr, "raw_inflate: WINDOW must be 0 or a multiple of the page size, OUTPUT positive\n");
        return 2;
    }
    struct Source source = {.fd = open(argv[1], O_RDONLY), .window = (size_t)window};
    struct stat status;
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    source.buffer = malloc(kDefaultSize);
    unsigned char* output = malloc((size_t)outputSize);
    if (source.fd < 0 || fstat(source.fd, &status) != 0 || out < 0 || source.buffer == NULL || output == NULL) {
        fprintf(stderr, "raw_inflate: cannot open %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    source.size = status.st_size;
    const int result = Inflate(&source, out, output, (size_t)outputSize);
    ReleasePiece(&source);
    free(source.buffer);
    free(output);
    close(source.fd);
    if (close(out) != 0 || result != 0) {
        fprintf(stderr, "raw_inflate: %s is not a complete raw deflate stream\n", argv[1]);
        return 1;
    }
    return 0;
}
