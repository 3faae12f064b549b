// The library page: each row's pickers show the item's stored group and account.
(() => {
  for (const s of document.querySelectorAll('select[data-choisi]')) s.value = s.dataset.choisi || '';
})();
