#pragma once

// Sets up malloc for page-sized work in a fresh process: the decoded and converted page images
// and OpenCV's maps are several MiB each, and on first touch every 4 KiB page of them costs a
// fault, which on virtual machines costs more than the work done in the page. Large blocks come
// from one heap marked for transparent huge pages, shared by every thread, and memory freed
// there stays mapped for the next image. Call first thing in main, before any thread starts.
// Best effort: where the kernel or the C library offers none of this, nothing changes.
void prepareProcessHeap();
