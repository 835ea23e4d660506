/* Shortages on demand, for tests: preloaded into the program under test (LD_PRELOAD), it makes
 * a chosen allocation, thread start or file mapping fail as if the system had none to give.
 *
 *   QUORVEL_FEHL_NR=K        the K-th allocation (from 1) of at least QUORVEL_FEHL_AB bytes
 *   QUORVEL_FEHL_AB=BYTES    the size from which allocations are counted (default 2 MiB)
 *   QUORVEL_FEHL_GENAU=BYTES the first allocation of exactly this size
 *   QUORVEL_FEHL_ZAEHLUNG=F  at exit, write the number of counted allocations to F
 *   QUORVEL_FEHL_FAEDEN=N    at most N threads besides the main one live at a time: a start
 *                            beyond that fails with EAGAIN, as under a limit of processes
 *   QUORVEL_FEHL_FAEDEN_ZAEHLUNG=F  at exit, write the most threads that lived at once to F
 *   QUORVEL_FEHL_DATEI_MMAP=1       every mapping of a file fails (ENOMEM), as when the
 *                                   address space is short
 *
 * It takes the place of malloc, calloc, realloc, the aligned allocations, pthread_create and
 * mmap (an anonymous mapping counts as an allocation of its length), and hands every request
 * on to glibc's own functions.
 *
 * Not counted: what LibRaw allocates inside its own parallel regions (the demosaicing's
 * working tiles). LibRaw throws its allocation failure there, inside the region, which ends
 * any process; the program asks for that memory before LibRaw's processing starts instead. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/types.h>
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
static long faeden_hoechstens = -1;
static atomic_long faeden_lebend;
static atomic_long faeden_spitze;
static const char* faeden_zaehlung;
static pthread_key_t faden_schluessel;
static int datei_mmap_scheitert = 0;

__attribute__((constructor)) static void einrichten(void) {
    const char* s;
    if ((s = getenv("QUORVEL_FEHL_AB"))) ab = (size_t)strtoull(s, NULL, 10);
    if ((s = getenv("QUORVEL_FEHL_NR"))) nr = strtol(s, NULL, 10);
    if ((s = getenv("QUORVEL_FEHL_GENAU"))) genau = (size_t)strtoull(s, NULL, 10);
    zaehlung = getenv("QUORVEL_FEHL_ZAEHLUNG");
    if ((s = getenv("QUORVEL_FEHL_FAEDEN"))) faeden_hoechstens = strtol(s, NULL, 10);
    faeden_zaehlung = getenv("QUORVEL_FEHL_FAEDEN_ZAEHLUNG");
    datei_mmap_scheitert = getenv("QUORVEL_FEHL_DATEI_MMAP") != NULL;
}

static void zahl_schreiben(const char* datei, long n) {
    if (!datei) return;
    FILE* f = fopen(datei, "w");
    if (!f) return;
    fprintf(f, "%ld\n", n);
    fclose(f);
}

__attribute__((destructor)) static void melden(void) {
    zahl_schreiben(zaehlung, atomic_load(&gezaehlt));
    zahl_schreiben(faeden_zaehlung, atomic_load(&faeden_spitze));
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

/* A realloc that does not grow its block keeps it where it is and takes no memory: glibc never
 * fails it, and neither is it counted here. */
void* realloc(void* p, size_t n) {
    const int waechst = !p || malloc_usable_size(p) < n;
    if (waechst && scheitern(n)) { errno = ENOMEM; return NULL; }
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

/* A thread counts as alive from its start until its thread-specific data are destroyed, which
 * happens on its return and on pthread_exit alike, before a join returns. */
struct Start {
    void* (*start)(void*);
    void* arg;
};

static void faden_endet(void* wert) {
    (void)wert;
    atomic_fetch_sub(&faeden_lebend, 1);
}

static void schluessel_anlegen(void) { pthread_key_create(&faden_schluessel, faden_endet); }

static void* faden_beginnt(void* p) {
    struct Start start = *(struct Start*)p;
    free(p);
    pthread_setspecific(faden_schluessel, (void*)1);
    return start.start(start.arg);
}

int pthread_create(pthread_t* faden, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    static int (*echt)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static pthread_once_t einmal = PTHREAD_ONCE_INIT;
    if (!echt) echt = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT, "pthread_create");
    pthread_once(&einmal, schluessel_anlegen);
    const long lebend = atomic_fetch_add(&faeden_lebend, 1) + 1;
    if (faeden_hoechstens >= 0 && lebend > faeden_hoechstens) {
        atomic_fetch_sub(&faeden_lebend, 1);
        return EAGAIN;
    }
    long spitze = atomic_load(&faeden_spitze);
    while (lebend > spitze && !atomic_compare_exchange_weak(&faeden_spitze, &spitze, lebend)) {
    }
    struct Start* p = __libc_malloc(sizeof *p);
    if (!p) {
        atomic_fetch_sub(&faeden_lebend, 1);
        return EAGAIN;
    }
    p->start = start;
    p->arg = arg;
    const int r = echt(faden, attr, faden_beginnt, p);
    if (r != 0) {
        free(p);
        atomic_fetch_sub(&faeden_lebend, 1);
    }
    return r;
}

void* mmap(void* adresse, size_t laenge, int schutz, int art, int fd, off_t versatz) {
    static void* (*echt)(void*, size_t, int, int, int, off_t);
    if (!echt) echt = (void* (*)(void*, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, "mmap");
    if (datei_mmap_scheitert && fd >= 0 && !(art & MAP_ANONYMOUS)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    /* The program's large blocks are anonymous mappings of their own (glibc's heap maps its
     * memory through calls of its own, which never come here): they count as allocations. */
    if ((art & MAP_ANONYMOUS) && scheitern(laenge)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return echt(adresse, laenge, schutz, art, fd, versatz);
}
