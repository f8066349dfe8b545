package com.korvane.audiofingerprinting;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicInteger;

// The host application's view of libmirelbase, and a test of it in a real
// JVM. The build copies this file into the package it exports the natives
// for, so the class is found whatever that package is.
//
// Arguments: the path of the freshly built library, and the directory where
// the expected-values helper wrote audio.pcm and expected.txt (what the C++
// hash functions give for that audio, chunk by chunk).
public class AudioReceiver {
    public native int nullHandler();
    public native int createBuffer(int code, double seconds);
    public native int releaseBuffer(int handle);
    public native int processSamples(int handle, byte[] samples, int length);
    public native byte[] getSample(int handle);
    public native int getBlockCount(int handle);
    public native int getBlockSize(int handle);
    public native double getFormat(int handle);
    public native double getBufferLevel(int handle);

    private static final int AUDIO_CODE = 2;
    private static final int VIDEO_CODE = 4;
    private static final int MRA1_CODE = 'm' | 'r' << 8 | 'a' << 16 | '1' << 24;

    private static final AtomicInteger passed = new AtomicInteger();
    private static final AtomicInteger failed = new AtomicInteger();

    private static void check(boolean condition, String what) {
        if (condition) {
            passed.incrementAndGet();
        } else {
            failed.incrementAndGet();
            System.out.println("FAILED: " + what);
        }
    }

    private static void checkEqual(long actual, long expected, String what) {
        check(actual == expected, what + ": got " + actual + ", expected " + expected);
    }

    // Expected values as written by the helper: "key value value ...".
    private static final class Expected {
        final int[] chunks;
        final int[] results;
        final int blockCount;
        final int blockSize;
        final double format;
        final double level;
        final double emptyLevel;
        final byte[] blocks;

        Expected(Path file) throws IOException {
            Map<String, String[]> lines = new HashMap<>();
            for (String line : Files.readAllLines(file)) {
                String[] words = line.trim().split(" ");
                lines.put(words[0], Arrays.copyOfRange(words, 1, words.length));
            }
            chunks = integers(lines.get("chunks"));
            results = integers(lines.get("results"));
            blockCount = Integer.parseInt(lines.get("blockCount")[0]);
            blockSize = Integer.parseInt(lines.get("blockSize")[0]);
            format = fromBits(lines.get("format")[0]);
            level = fromBits(lines.get("level")[0]);
            emptyLevel = fromBits(lines.get("emptyLevel")[0]);
            String hex = lines.get("blocks").length > 0 ? lines.get("blocks")[0] : "";
            blocks = new byte[hex.length() / 2];
            for (int i = 0; i < blocks.length; i++) {
                blocks[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
            }
        }

        private static int[] integers(String[] words) {
            return Arrays.stream(words).mapToInt(Integer::parseInt).toArray();
        }

        private static double fromBits(String hex) {
            return Double.longBitsToDouble(Long.parseUnsignedLong(hex, 16));
        }
    }

    private final Expected expected;
    private final byte[] audio;

    private AudioReceiver(Expected expected, byte[] audio) {
        this.expected = expected;
        this.audio = audio;
    }

    // Create, process chunks of several sizes, read blocks, count, size,
    // format, level, release: the calling order of a client.
    private void testCallingOrder() {
        checkEqual(nullHandler(), -1, "nullHandler");
        int handle = createBuffer(AUDIO_CODE, 10.0);
        check(handle != 0, "createBuffer(2, 10.0) gives a handle");
        checkEqual(getBlockCount(handle), 0, "new buffer block count");
        checkEqual(getBlockSize(handle), 8, "new buffer block size");
        check(getFormat(handle) == 1.0, "new buffer format");
        check(getBufferLevel(handle) == Double.NEGATIVE_INFINITY, "level before any audio");
        check(getBufferLevel(handle) == expected.emptyLevel, "level before audio as in C++");
        checkEqual(getSample(handle).length, 0, "getSample of a new buffer");

        int offset = 0;
        for (int i = 0; i < expected.chunks.length; i++) {
            byte[] chunk = Arrays.copyOfRange(audio, offset, offset + expected.chunks[i]);
            int result = processSamples(handle, chunk, chunk.length);
            checkEqual(result, expected.results[i], "processSamples of chunk " + i);
            checkEqual(getBlockCount(handle), result - 1, "block count after chunk " + i);
            offset += chunk.length;
        }
        checkEqual(offset, audio.length, "chunks cover the audio");

        byte[] blocks = getSample(handle);
        check(Arrays.equals(blocks, expected.blocks), "getSample equals the C++ blocks");
        checkEqual(getBlockCount(handle), expected.blockCount, "block count");
        checkEqual(blocks.length, (long) expected.blockCount * expected.blockSize, "bytes read");
        checkEqual(getBlockSize(handle), expected.blockSize, "block size");
        check(getFormat(handle) == expected.format, "format");
        check(Double.compare(getBufferLevel(handle), expected.level) == 0,
              "level equals the C++ level " + expected.level + ", got " + getBufferLevel(handle));
        check(getBufferLevel(handle) >= -100.0, "level after audio is a measurement");
        checkEqual(releaseBuffer(handle), 0, "releaseBuffer destroys the buffer");
        checkNullResults(handle, "released handle");
    }

    // Lengths beyond the array are cut to it; a negative length renders
    // nothing.
    private void testLengths() {
        int whole = createBuffer(AUDIO_CODE, 10.0);
        int overlong = createBuffer(AUDIO_CODE, 10.0);
        int negative = createBuffer(AUDIO_CODE, 10.0);
        int last = expected.results[expected.results.length - 1];
        checkEqual(processSamples(whole, audio, audio.length), last, "whole audio in one chunk");
        check(Arrays.equals(getSample(whole), expected.blocks), "one chunk gives the same blocks");
        checkEqual(processSamples(overlong, audio, Integer.MAX_VALUE), last, "over-long length");
        check(Arrays.equals(getSample(overlong), expected.blocks), "over-long length blocks");
        checkEqual(processSamples(negative, audio, -1), 1, "negative length renders nothing");
        checkEqual(processSamples(negative, audio, Integer.MIN_VALUE), 1, "most negative length");
        checkEqual(processSamples(negative, audio, audio.length), last, "audio after negative");
        check(Arrays.equals(getSample(negative), expected.blocks), "blocks after negative");
        checkEqual(processSamples(whole, null, 100), -1, "null array");
        checkEqual(processSamples(whole, new byte[0], 100), last, "empty array renders nothing");
        for (int handle : new int[] {whole, overlong, negative}) {
            checkEqual(releaseBuffer(handle), 0, "release " + handle);
        }
    }

    private void testCreation() {
        checkEqual(createBuffer(VIDEO_CODE, 10.0), 0, "a video code gives handle 0");
        checkEqual(createBuffer(7, 10.0), 0, "an unknown code gives handle 0");
        double[] refused = {Double.NaN, Double.POSITIVE_INFINITY, Double.NEGATIVE_INFINITY,
                            -1.0, 1e300, 2e8};
        for (double seconds : refused) {
            checkEqual(createBuffer(AUDIO_CODE, seconds), 0, "createBuffer(2, " + seconds + ")");
        }
        for (int code : new int[] {0, 18, MRA1_CODE}) {
            int handle = createBuffer(code, 2.9);
            check(handle != 0, "createBuffer(" + code + ", 2.9)");
            checkEqual(getBlockSize(handle), 8, "block size for code " + code);
            checkEqual(releaseBuffer(handle), 0, "release for code " + code);
        }
    }

    // Handle 0, made-up numbers and released handles find no buffer.
    private void testUnknownHandles() {
        for (int handle : new int[] {0, -1, 1, 255, 12345, Integer.MAX_VALUE, Integer.MIN_VALUE}) {
            checkNullResults(handle, "handle " + handle);
        }
        int first = createBuffer(AUDIO_CODE, 1.0);
        checkEqual(releaseBuffer(first), 0, "release first");
        int second = createBuffer(AUDIO_CODE, 1.0);
        check(second != 0 && second != first, "a new buffer gets a new handle");
        checkNullResults(first, "released handle after reuse");
        checkEqual(getBlockSize(second), 8, "the new handle works");
        checkEqual(releaseBuffer(second), 0, "release second");
    }

    private void checkNullResults(int handle, String what) {
        checkEqual(processSamples(handle, audio, 1000), -1, what + ": processSamples");
        byte[] sample = getSample(handle);
        check(sample != null && sample.length == 0, what + ": getSample is empty");
        checkEqual(getBlockCount(handle), 0, what + ": getBlockCount");
        checkEqual(getBlockSize(handle), 0, what + ": getBlockSize");
        check(getFormat(handle) == 0.0, what + ": getFormat");
        check(getBufferLevel(handle) == Double.NEGATIVE_INFINITY, what + ": getBufferLevel");
        checkEqual(releaseBuffer(handle), 0, what + ": releaseBuffer");
    }

    // Several threads, each with its own handle, at the same time.
    private void testThreads() throws InterruptedException {
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < 4; t++) {
            threads.add(new Thread(() -> {
                for (int round = 0; round < 10; round++) {
                    int handle = createBuffer(AUDIO_CODE, 4.0);
                    int half = audio.length / 2 & ~1;
                    processSamples(handle, Arrays.copyOfRange(audio, 0, half), half);
                    processSamples(handle, Arrays.copyOfRange(audio, half, audio.length),
                                   audio.length - half);
                    check(Arrays.equals(getSample(handle), expected.blocks),
                          "thread blocks in round " + round);
                    checkEqual(releaseBuffer(handle), 0, "thread release");
                }
            }));
        }
        for (Thread thread : threads) thread.start();
        for (Thread thread : threads) thread.join();
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 2) {
            System.out.println("usage: AudioReceiver LIBRARY_PATH EXPECTED_DIRECTORY");
            System.exit(2);
        }
        System.load(Paths.get(args[0]).toAbsolutePath().toString());
        Path directory = Paths.get(args[1]);
        AudioReceiver receiver = new AudioReceiver(new Expected(directory.resolve("expected.txt")),
                                                   Files.readAllBytes(directory.resolve("audio.pcm")));
        check(receiver.expected.blockCount > 0, "the expected fingerprint has blocks");
        receiver.testCallingOrder();
        receiver.testLengths();
        receiver.testCreation();
        receiver.testUnknownHandles();
        receiver.testThreads();
        System.out.println(passed.get() + " passed, " + failed.get() + " failed");
        System.exit(failed.get() == 0 ? 0 : 1);
    }
}
