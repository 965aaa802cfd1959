/// <reference types="vite/client" />

/** The page's build-time settings, put in by vite.config.ts. */
declare const __PELLIWIG_CONFIG__: import("../build/page-config").PageConfig;
