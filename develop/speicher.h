#pragma once
// Memory for large image buffers.

#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <system_error>
#include <type_traits>
#include <vector>

namespace quorvel {

// Whether a system error says the system ran short: of memory, or of threads (which it reports
// as "try again"). To the user both are the same shortage.
inline bool mangel(const std::error_code& c) noexcept {
  return c == std::errc::not_enough_memory || c == std::errc::resource_unavailable_try_again;
}

// Sets the C library's heap up for large pictures and many threads; once, before the program's
// first thread is started and its first image taken (by the engine). Never throws.
void c_heap_einstellen() noexcept;

// Asks the system to back the memory at p, not touched yet, with huge pages where it offers
// them: a large block is then faulted in a few hundred times instead of tens of thousands.
void grosse_seiten(void* p, std::size_t bytes) noexcept;

// Gives the free memory the C library's heap holds back to the system, where it can.
void c_heap_zurueckgeben() noexcept;

// The memory the process could take now without making the system swap: the system's
// available memory (free, and cache it can drop), and no more than what the process's memory
// control group (a container's limit) and its address-space limit still leave, where they are
// set. 0 when it cannot be had. Never throws.
std::size_t verfuegbarer_speicher() noexcept;

// Large blocks (a 24 MP float image is 290 MB) come from the system aligned to and marked for
// huge pages where it offers them: touching fresh memory page by page costs more than the
// image processing itself (on Windows, and most of all under Wine, even more than on Linux).
// The store keeps a freed large block for the next request of its size (a few of them, up to a
// limit of bytes), so that the stages of a conversion, and the files of a batch, reuse memory
// that is mapped already. A request that no kept block of its size serves is placed in a kept
// block up to four times its size, beside the other requests that block serves already, if
// any; only when none has room are the kept blocks given back before the system is asked. A
// batch's engine keeps what a file's finishing gave back for the next file, whose decode is
// then under way.
class Bildspeicher {
 public:
  explicit Bildspeicher(std::size_t bloecke = 4, std::size_t bytes = std::size_t{1} << 30);
  ~Bildspeicher();  // gives the kept blocks back; the blocks in use must be freed before
  Bildspeicher(const Bildspeicher&) = delete;
  Bildspeicher& operator=(const Bildspeicher&) = delete;

  // The store that the stages' images (BildAllokator) come from while this is in place: the
  // engine puts its own in place for its life, a test or a benchmark one of its own. Without
  // one, images come from the system and go back to it. The store, and its being in place,
  // must outlive every image taken from it; the store in place before comes back at the end.
  class Einsatz {
   public:
    explicit Einsatz(Bildspeicher& s) noexcept;
    ~Einsatz();
    Einsatz(const Einsatz&) = delete;
    Einsatz& operator=(const Einsatz&) = delete;

   private:
    Bildspeicher* vorher_;
  };

  // nullptr when the memory cannot be had. freigeben takes the size that was asked for.
  void* anfordern(std::size_t bytes) noexcept;
  void freigeben(void* p, std::size_t bytes) noexcept;
  // Keeps at most bloecke freed blocks of at most bytes in all from now on (the oldest kept go
  // back to fit).
  void grenzen(std::size_t bloecke, std::size_t bytes) noexcept;
  // Gives every kept block back to the system (at the end of a batch, or of a file that no
  // other file's decode follows), but the one an awaited request is waiting for.
  void leeren() noexcept;

  // Announces a large request of this size that comes later, when a block of the size is in
  // use now (an image as large as one that another file's stages are working on) or kept:
  // returns whether it was. Until that request, or until erwartung_aufheben, one freed block of
  // the size stays kept, whatever else is asked for or emptied meanwhile, so that the request
  // gets memory that is mapped already instead of fresh pages. At most one size is awaited.
  bool erwarten(std::size_t bytes) noexcept;
  void erwartung_aufheben(std::size_t bytes) noexcept;
  // Waits until a block of this size is kept, where one is in use now and none is kept: an
  // awaited request then gets the block another file's stages give back soon, where it would
  // otherwise take fresh memory. Returns at the latest after hoechstens, or once
  // warten_beenden is called (by a caller about to wait for the request's own work).
  void frei_abwarten(std::size_t bytes, std::chrono::milliseconds hoechstens) noexcept;
  void warten_beenden() noexcept;

  // Blocks of the C library's heap, for memory lent to a library that frees it itself with
  // free() where its work fails (LibRaw's raw and four-channel images). c_anfordern gives a
  // kept block of exactly this size, or else a new one from malloc; nullptr when it cannot be
  // had. c_behalten keeps such a block for the next request of its size, two for every four
  // blocks the store keeps (a file in flight's worth, within its byte limit); leeren gives them
  // back with the others. A request that no kept block serves gives back those kept (of
  // another picture's size) before a new block is taken; a request for the store's own blocks
  // does not: the next file's decode asks for these sizes soon.
  void* c_anfordern(std::size_t bytes) noexcept;
  void c_behalten(void* p, std::size_t bytes) noexcept;
  // Waits until a block of the C library's heap of this size is kept, where one is in use and
  // none is kept, as frei_abwarten does for the store's own blocks (warten_beenden ends it too).
  // c_vergessen: a block from c_anfordern that the library has freed itself is no longer in use.
  void c_frei_abwarten(std::size_t bytes, std::chrono::milliseconds hoechstens) noexcept;
  void c_vergessen(std::size_t bytes) noexcept;
  // Whether c_behalten keeps blocks (where files follow whose decode asks for them: the
  // default), or gives them back to the system at once, so that the stages after the decode
  // take the memory just given back instead of fresh pages (the last file of a batch, or one
  // tried again alone). Returns what was set before.
  bool c_bloecke_halten(bool halten) noexcept;
  // What c_bloecke_halten set last: whether a file follows whose decode takes these blocks.
  bool c_bloecke_gehalten() const noexcept;

 private:
  struct Vorrat;
  std::unique_ptr<Vorrat> v_;
};

// An image's memory from the store in place (or from the system, when there is none); nullptr
// when it cannot be had. bild_freigeben takes the size that was asked for.
void* bild_anfordern(std::size_t bytes) noexcept;
void bild_freigeben(void* p, std::size_t bytes) noexcept;

// The same for a block of the C library's heap (see Bildspeicher::c_anfordern): without a
// store in place, from malloc and back to free.
void* c_block_anfordern(std::size_t bytes) noexcept;
void c_block_behalten(void* p, std::size_t bytes) noexcept;
// Bildspeicher::c_frei_abwarten and c_vergessen of the store in place, if any.
void c_block_abwarten(std::size_t bytes, std::chrono::milliseconds hoechstens) noexcept;
void c_block_vergessen(std::size_t bytes) noexcept;

// Allocator for image samples: large blocks through the store in place, and elements left
// uninitialised on resize (every stage writes all its output samples), so that the first touch
// of fresh memory happens in the stages' parallel loops.
template <class T>
struct BildAllokator {
  static_assert(std::is_trivial_v<T>);
  using value_type = T;

  BildAllokator() = default;
  template <class U>
  BildAllokator(const BildAllokator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* p = bild_anfordern(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept { bild_freigeben(p, n * sizeof(T)); }

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;  // default-initialised: no zeroing pass
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }

  template <class U>
  bool operator==(const BildAllokator<U>&) const noexcept { return true; }
};

template <class T>
using Puffer = std::vector<T, BildAllokator<T>>;

}  // namespace quorvel
