#pragma once

// Makes every large allocation (a screen grab, a decoded or encoded picture) a mapping of its own
// that goes back to the system when it is freed. By default the C library raises that limit
// after the first large free, so the pictures of each question then come from the heaps of the
// threads that made them and stay there: a long conversation grew by about 1 MB a question.
// Call once, first thing in main.
void returnLargeAllocationsToTheSystem();
