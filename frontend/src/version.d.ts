// The program's version, put in by the build from the VERSION file (vite.config.ts).
declare const __ORVELA_VERSION__: string;
