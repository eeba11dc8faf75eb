// Linked into the widget tests of the ThreadSanitizer build only.
//
// The system's Qt is not built with the sanitizer, and its locks (QMutex, QSemaphore) wait on
// futexes the sanitizer does not see. The raster paint engine hands large fills to Qt's own pooled
// threads and takes them back through those locks, so the sanitizer reports the memory Qt's
// threads share (buffers made on the main thread and freed on a pooled one) as races, with only
// Qt frames on the pooled side. The station's code never runs on those threads.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Gui.so.6\n"
         "race:libQt6Core.so.6\n";
}
