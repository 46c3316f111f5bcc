tovan_benchmark(NAME bench_async SOURCES async_primitives.cpp DEPS tovan_async)
