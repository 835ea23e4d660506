/* Allocation failures on demand, for tests: preloaded into the program under test
 * (LD_PRELOAD), it makes one chosen allocation fail as if the memory were not there.
 *
 *   QUORVEL_FEHL_NR=K        the K-th allocation (from 1) of at least QUORVEL_FEHL_AB bytes
 *   QUORVEL_FEHL_AB=BYTES    the size from which allocations are counted (default 2 MiB)
 *   QUORVEL_FEHL_GENAU=BYTES the first allocation of exactly this size
 *   QUORVEL_FEHL_ZAEHLUNG=F  at exit, write the number of counted allocations to F
 *
 * It takes the place of malloc, calloc, realloc and the aligned allocations, and hands every
 * request on to glibc's own functions.
 *
 * Not counted: what LibRaw allocates inside its own parallel regions (the demosaicing's
 * working tiles). LibRaw throws its allocation failure there, inside the region, which ends
 * any process; the program asks for that memory before LibRaw's processing starts instead. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static size_t ab = (size_t)2 << 20;
static long nr = 0;
static size_t genau = 0;
static atomic_long gezaehlt;
static atomic_int genau_getroffen;
static const char* zaehlung;

__attribute__((constructor)) static void einrichten(void) {
    const char* s;
    if ((s = getenv("QUORVEL_FEHL_AB"))) ab = (size_t)strtoull(s, NULL, 10);
    if ((s = getenv("QUORVEL_FEHL_NR"))) nr = strtol(s, NULL, 10);
    if ((s = getenv("QUORVEL_FEHL_GENAU"))) genau = (size_t)strtoull(s, NULL, 10);
    zaehlung = getenv("QUORVEL_FEHL_ZAEHLUNG");
}

__attribute__((destructor)) static void melden(void) {
    if (!zaehlung) return;
    FILE* f = fopen(zaehlung, "w");
    if (!f) return;
    fprintf(f, "%ld\n", atomic_load(&gezaehlt));
    fclose(f);
}

/* Whether the code at adresse is LibRaw's, running inside a parallel region. */
static int libraw_parallel(void* adresse) {
    Dl_info info;
    if (!dladdr(adresse, &info) || !info.dli_fname || !strstr(info.dli_fname, "libraw")) return 0;
    static int (*im_parallel)(void);
    if (!im_parallel) im_parallel = (int (*)(void))dlsym(RTLD_DEFAULT, "omp_in_parallel");
    return im_parallel && im_parallel();
}

/* Whether this request, made from adresse, is the one to fail. */
static int scheitern_von(size_t n, void* adresse) {
    if (genau && n == genau && atomic_exchange(&genau_getroffen, 1) == 0) return 1;
    if (n < ab || libraw_parallel(adresse)) return 0;
    const long k = atomic_fetch_add(&gezaehlt, 1) + 1;
    return nr > 0 && k == nr;
}
#define scheitern(n) scheitern_von((n), __builtin_return_address(0))

void* malloc(size_t n) {
    if (scheitern(n)) { errno = ENOMEM; return NULL; }
    return __libc_malloc(n);
}

void* calloc(size_t a, size_t b) {
    if (b && a > (size_t)-1 / b) { errno = ENOMEM; return NULL; }
    if (scheitern(a * b)) { errno = ENOMEM; return NULL; }
    return __libc_calloc(a, b);
}

void* realloc(void* p, size_t n) {
    if (scheitern(n)) { errno = ENOMEM; return NULL; }
    return __libc_realloc(p, n);
}

void* memalign(size_t a, size_t n) {
    if (scheitern(n)) { errno = ENOMEM; return NULL; }
    return __libc_memalign(a, n);
}

void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }

int posix_memalign(void** p, size_t a, size_t n) {
    if (scheitern(n)) return ENOMEM;
    void* q = __libc_memalign(a, n);
    if (!q) return ENOMEM;
    *p = q;
    return 0;
}
